# liblzma's LZMA1 decoder compiled from the source of the installed
# version, for the fuzz targets alone, with the fuzz build's
# instrumentation: linked against the system's uninstrumented library,
# libFuzzer could not see which of the decoder's states an input reaches.
#
# Only what a raw LZMA1/LZMA1EXT decoder needs is compiled: the stream
# functions, the filter tables, the LZ window and the LZMA decoder. Every
# public name (lzma_code, lzma_raw_decoder, ...) is given the prefix
# brelko_fuzzed_ by a header that is forced into this library and into the
# code under test that calls it (brelko_fuzzed_lzma_prefix). The targets'
# expectations use the system's own liblzma under the usual names, which
# the rest of the fuzz build links anyway: an independent copy, not
# instrumented, so that the search is steered by the code under test alone.
# Without the prefix, the two copies' public names would clash and a stream
# begun by one copy could be driven by the other. The library's internal
# names cannot clash: the shared library exports only its public ones.
#
# scripts/install-deps.sh fetches Debian's source package, patches applied,
# into BRELKO_LZMA_SOURCE_DIR. Its upstream version must be the one whose
# headers the rest of the build compiles against.
#
# brelko_add_source_lzma(NAME [FLAGS...]) makes the static library NAME,
# compiled with FLAGS (coverage and sanitizers), and the interface library
# brelko_fuzzed_lzma_prefix that gives a target the prefixed names.
set(BRELKO_LZMA_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/xz-source" CACHE PATH
    "liblzma's source for the fuzz targets (fetched by scripts/install-deps.sh)")

enable_language(C)
if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "liblzma for the fuzz targets needs clang as the C compiler; "
                        "use the fuzz preset")
endif()

set(lzmaRoot "${BRELKO_LZMA_SOURCE_DIR}/src/liblzma")
set(lzmaVersionHeader "${lzmaRoot}/api/lzma/version.h")
if(NOT EXISTS "${lzmaVersionHeader}")
    message(FATAL_ERROR "No liblzma source in ${BRELKO_LZMA_SOURCE_DIR}: "
                        "scripts/install-deps.sh fetches it (as root)")
endif()
set(sourceVersion)
foreach(part MAJOR MINOR PATCH)
    file(STRINGS "${lzmaVersionHeader}" partLine REGEX "^#define LZMA_VERSION_${part} [0-9]+")
    string(REGEX REPLACE "^#define LZMA_VERSION_${part} ([0-9]+).*" "\\1" partValue "${partLine}")
    list(APPEND sourceVersion ${partValue})
endforeach()
list(JOIN sourceVersion "." sourceVersion)
if(DEFINED LIBLZMA_VERSION)
    set(installedVersion ${LIBLZMA_VERSION})
else()
    set(installedVersion ${LIBLZMA_VERSION_STRING})
endif()
if(NOT sourceVersion VERSION_EQUAL installedVersion)
    message(FATAL_ERROR "The liblzma source in ${BRELKO_LZMA_SOURCE_DIR} is version "
                        "${sourceVersion}, the installed liblzma ${installedVersion}: "
                        "scripts/install-deps.sh fetches the matching one")
endif()

# The prefix header: one define for each function that lzma.h declares.
set(prefixHeader "${CMAKE_CURRENT_BINARY_DIR}/brelko_fuzzed_lzma_prefix.h")
file(GLOB apiHeaders "${lzmaRoot}/api/lzma/*.h")
set(prefixDefines)
foreach(apiHeader ${apiHeaders})
    file(READ "${apiHeader}" apiText)
    string(REGEX MATCHALL "LZMA_API\\([^)]*\\)[ \t\n]*lzma_[a-z0-9_]+" declarations "${apiText}")
    foreach(declaration ${declarations})
        string(REGEX REPLACE ".*(lzma_[a-z0-9_]+)$" "\\1" function "${declaration}")
        list(APPEND prefixDefines "#define ${function} brelko_fuzzed_${function}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES prefixDefines)
list(SORT prefixDefines)
list(JOIN prefixDefines "\n" prefixDefines)
file(CONFIGURE OUTPUT "${prefixHeader}" CONTENT
     "// Made by cmake/FuzzLzma.cmake: liblzma's public names, prefixed.\n#pragma once\n${prefixDefines}\n")

add_library(brelko_fuzzed_lzma_prefix INTERFACE)
target_compile_options(brelko_fuzzed_lzma_prefix INTERFACE "SHELL:-include ${prefixHeader}")
# Before the system's headers, so that the users see this liblzma's own.
target_include_directories(brelko_fuzzed_lzma_prefix BEFORE INTERFACE "${lzmaRoot}/api")

function(brelko_add_source_lzma name)
    set(sources
        common/common.c common/filter_common.c common/filter_decoder.c lz/lz_decoder.c
        lzma/lzma_decoder.c)
    list(TRANSFORM sources PREPEND "${lzmaRoot}/")
    add_library(${name} STATIC ${sources})
    # -w: liblzma's code is not held to the project's warnings. This
    # version advances the stream's pointers by what a call used, also a
    # null output pointer by 0 (an empty output, which its API allows):
    # undefined in C, harmless on every compiler, and UBSan's
    # pointer-overflow check would report it for each empty body.
    target_compile_options(${name} PRIVATE ${ARGN} -w -fno-sanitize=pointer-overflow)
    # What configure finds on every system this builds on; the LZMA1
    # decoder the only filter.
    target_compile_definitions(${name} PRIVATE HAVE_STDBOOL_H HAVE_STDINT_H HAVE_INTTYPES_H
                                               HAVE_VISIBILITY=0 HAVE_DECODER_LZMA1)
    target_include_directories(${name} PRIVATE
        "${BRELKO_LZMA_SOURCE_DIR}/src/common" "${lzmaRoot}/common" "${lzmaRoot}/lz"
        "${lzmaRoot}/lzma" "${lzmaRoot}/rangecoder" "${lzmaRoot}/check" "${lzmaRoot}/simple"
        "${lzmaRoot}/delta")
    target_link_libraries(${name} PUBLIC brelko_fuzzed_lzma_prefix)
endfunction()
