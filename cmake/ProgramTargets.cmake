# The targets of one of the two programs, from its own folder:
#
#   NAME_core    its texts, direction record and zlib transform, shared by
#                both builds
#   NAME_native  what the native program adds (LZMA, its command-line
#                facts), and the native program NAME itself, which also
#                links OTHER's native library for the option that does the
#                other program's work
#   WINDOWS      the Windows program of that name, on a Windows build
function(brelko_add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "WINDOWS;DESCRIPTION;ICON_STYLE;OTHER"
        "CORE_SOURCES;NATIVE_SOURCES")
    add_library(${name}_core STATIC ${arg_CORE_SOURCES})
    target_include_directories(${name}_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_core PUBLIC swf_common)
    if(WIN32)
        brelko_add_windows_program(${arg_WINDOWS}
            DESCRIPTION "${arg_DESCRIPTION}"
            ICON_STYLE ${arg_ICON_STYLE}
            SOURCES main_windows.cpp
            LIBRARIES ${name}_core)
        return()
    endif()
    # LZMA movies (ZWS): the native program only.
    add_library(${name}_native STATIC ${arg_NATIVE_SOURCES})
    target_link_libraries(${name}_native PUBLIC ${name}_core swf_lzma native_cli)
    add_executable(${name} main_linux.cpp)
    target_link_libraries(${name} PRIVATE ${name}_native ${arg_OTHER}_native)
    brelko_link_native_program(${name})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
