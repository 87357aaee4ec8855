# zlib compiled from the source of the installed version, with the fuzz
# build's instrumentation, for the fuzz targets alone: linked against the
# system's uninstrumented library, libFuzzer could not see which of
# inflate's and deflate's states an input reaches. Every other target keeps
# the system zlib (ZLIB::ZLIB).
#
# scripts/install-deps.sh fetches Debian's source package, patches applied,
# into BRELKO_ZLIB_SOURCE_DIR. Its version must be the one whose headers
# the rest of the build compiles against.
#
# brelko_add_instrumented_zlib(NAME FLAGS...) makes the static library NAME,
# compiled with FLAGS (coverage and sanitizers).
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

function(brelko_add_instrumented_zlib name)
    # What inflating and deflating in memory need; no gzip file functions.
    set(sources adler32.c compress.c crc32.c deflate.c infback.c inffast.c inflate.c
                inftrees.c trees.c uncompr.c zutil.c)
    list(TRANSFORM sources PREPEND "${BRELKO_ZLIB_SOURCE_DIR}/")
    add_library(${name} STATIC ${sources})
    # -w: zlib's code is not held to the project's warnings.
    target_compile_options(${name} PRIVATE ${ARGN} -w)
    # As Debian builds it. On x86 that adds UNALIGNED_OK, with which deflate
    # compares two bytes at a time through unaligned loads: allowed there,
    # but UBSan's alignment check would report each one.
    target_compile_definitions(${name} PRIVATE _REENTRANT)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
        target_compile_definitions(${name} PRIVATE UNALIGNED_OK)
        target_compile_options(${name} PRIVATE -fno-sanitize=alignment)
    endif()
    # Before the system's headers, so that the targets see this zlib's own.
    target_include_directories(${name} BEFORE PUBLIC "${BRELKO_ZLIB_SOURCE_DIR}")
endfunction()
