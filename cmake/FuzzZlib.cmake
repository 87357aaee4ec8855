# zlib compiled from the source of the installed version, for the fuzz
# targets alone, in two copies:
#  - the one the code under test calls, with the fuzz build's
#    instrumentation: linked against the system's uninstrumented library,
#    libFuzzer could not see which of inflate's and deflate's states an
#    input reaches;
#  - the one the targets' expectations come from (zlib's one-shot functions
#    in tests/support), plain and with its names prefixed (Z_PREFIX), so
#    that the search is steered by the code under test alone and the
#    expectations cost no instrumentation.
# Every other target keeps the system zlib (ZLIB::ZLIB).
#
# scripts/install-deps.sh fetches Debian's source package, patches applied,
# into BRELKO_ZLIB_SOURCE_DIR. Its version must be the one whose headers
# the rest of the build compiles against.
#
# brelko_add_source_zlib(NAME [PREFIXED] [FLAGS...]) makes the static
# library NAME, compiled with FLAGS (coverage and sanitizers); PREFIXED
# gives every name zlib's z_ prefix, for the library and its users.
set(BRELKO_ZLIB_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/zlib-source" CACHE PATH
    "zlib's source for the fuzz targets (fetched by scripts/install-deps.sh)")

enable_language(C)
if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "zlib for the fuzz targets needs clang as the C compiler; "
                        "use the fuzz preset")
endif()

set(zlibHeader "${BRELKO_ZLIB_SOURCE_DIR}/zlib.h")
if(NOT EXISTS "${zlibHeader}")
    message(FATAL_ERROR "No zlib source in ${BRELKO_ZLIB_SOURCE_DIR}: "
                        "scripts/install-deps.sh fetches it (as root)")
endif()
file(STRINGS "${zlibHeader}" versionLine REGEX "^#define ZLIB_VERSION \"[^\"]*\"")
string(REGEX REPLACE "^#define ZLIB_VERSION \"([^\"]*)\".*" "\\1" sourceVersion "${versionLine}")
if(NOT sourceVersion VERSION_EQUAL ZLIB_VERSION_STRING)
    message(FATAL_ERROR "The zlib source in ${BRELKO_ZLIB_SOURCE_DIR} is version "
                        "${sourceVersion}, the installed zlib ${ZLIB_VERSION_STRING}: "
                        "scripts/install-deps.sh fetches the matching one")
endif()

function(brelko_add_source_zlib name)
    cmake_parse_arguments(PARSE_ARGV 1 zlib "PREFIXED" "" "")
    # What inflating and deflating in memory need; no gzip file functions.
    set(sources adler32.c compress.c crc32.c deflate.c infback.c inffast.c inflate.c
                inftrees.c trees.c uncompr.c zutil.c)
    list(TRANSFORM sources PREPEND "${BRELKO_ZLIB_SOURCE_DIR}/")
    add_library(${name} STATIC ${sources})
    # Deflate takes any input, and its comparisons are about the data's
    # matches, not values an input must hit: tracing them (for libFuzzer's
    # mutations) took a third of the in-place target's time. Its edges are
    # still counted, and inflate's comparisons still traced.
    set_source_files_properties("${BRELKO_ZLIB_SOURCE_DIR}/deflate.c"
        "${BRELKO_ZLIB_SOURCE_DIR}/trees.c"
        PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
    # -w: zlib's code is not held to the project's warnings.
    target_compile_options(${name} PRIVATE ${zlib_UNPARSED_ARGUMENTS} -w)
    # As Debian builds it. On x86 that adds UNALIGNED_OK, with which deflate
    # compares two bytes at a time through unaligned loads: allowed there,
    # but UBSan's alignment check would report each one.
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
        target_compile_definitions(${name} PRIVATE UNALIGNED_OK)
        target_compile_options(${name} PRIVATE -fno-sanitize=alignment)
    endif()
    if(zlib_PREFIXED)
        # The one name that Z_PREFIX leaves as it is, an internal table.
        target_compile_definitions(${name} PUBLIC Z_PREFIX PRIVATE z_errmsg=z_z_errmsg)
    endif()
    # Before the system's headers, so that the targets see this zlib's own.
    target_include_directories(${name} BEFORE PUBLIC "${BRELKO_ZLIB_SOURCE_DIR}")
endfunction()
