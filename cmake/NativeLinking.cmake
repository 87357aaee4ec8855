# How the native programs are linked. Most movies are small, and for them
# starting the process is most of the cost: every shared library mapped
# and relocated at start adds to it.
#
#   static-runtime  (default) the C++ runtime and libgcc linked in; glibc,
#                   zlib and liblzma shared, as Debian wants them (its .deb)
#   static          everything linked in, glibc, zlib and liblzma too: the fastest
#                   start (the bench preset)
#   shared          every library shared, as the toolchain links by default
#
# Sanitizer builds always link shared: their runtimes must see the C++
# runtime's allocations.
set(BRELKO_NATIVE_LINK "static-runtime" CACHE STRING
    "How the native programs are linked: static-runtime, static or shared")
set_property(CACHE BRELKO_NATIVE_LINK PROPERTY STRINGS static-runtime static shared)

if(NOT BRELKO_NATIVE_LINK MATCHES "^(static-runtime|static|shared)$")
    message(FATAL_ERROR "BRELKO_NATIVE_LINK: unknown mode '${BRELKO_NATIVE_LINK}'")
endif()
# The static mode links libz.a, the others libz.so, for everything that
# links zlib; a library found before for the other mode is looked up again.
if(BRELKO_NATIVE_LINK STREQUAL "static")
    set(ZLIB_USE_STATIC_LIBS ON)
else()
    set(ZLIB_USE_STATIC_LIBS OFF)
endif()
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.a$")
    set(brelko_zlib_found_static ON)
else()
    set(brelko_zlib_found_static OFF)
endif()
if(ZLIB_LIBRARY_RELEASE AND NOT brelko_zlib_found_static STREQUAL ZLIB_USE_STATIC_LIBS)
    unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()

# liblzma the same way; FindLibLZMA has no switch for its static library,
# so the static mode looks for liblzma.a alone.
if(LIBLZMA_LIBRARY_RELEASE MATCHES "\\.a$")
    set(brelko_lzma_found_static ON)
else()
    set(brelko_lzma_found_static OFF)
endif()
if(LIBLZMA_LIBRARY_RELEASE AND NOT brelko_lzma_found_static STREQUAL ZLIB_USE_STATIC_LIBS)
    unset(LIBLZMA_LIBRARY_RELEASE CACHE)
endif()
macro(brelko_find_liblzma)
    set(brelko_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
    if(ZLIB_USE_STATIC_LIBS)
        set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    endif()
    find_package(LibLZMA 5.4 REQUIRED)
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${brelko_saved_suffixes})
endmacro()

function(brelko_link_native_program target)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
        return()
    endif()
    if(BRELKO_NATIVE_LINK STREQUAL "static")
        # Position independent, so the program still loads at a random address.
        target_link_options(${target} PRIVATE -static-pie)
    elseif(BRELKO_NATIVE_LINK STREQUAL "static-runtime")
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
