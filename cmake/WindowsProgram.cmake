# brelko_add_windows_program(<target> DESCRIPTION <text> ICON_STYLE <style>
#                            SOURCES <files>... LIBRARIES <libraries>...)
#
# A Windows GUI-subsystem program, linked fully static so that it needs no
# DLL beyond those of the system, with a version record, a generated icon
# and an application manifest compiled in as resources.
#
# Beside it, a test-only twin <target>SystemCodePage (the same file name, in
# BRELKO_SYSTEM_CODE_PAGE_DIR): built from the same sources, but its manifest
# lacks the UTF-8 active code page, so that it runs in the system's ANSI code
# page as on a Windows older than 10 version 1903. It is never installed or
# packaged; the tests run it to see how names outside that code page fare.

set(BRELKO_SHIPPED_MANIFEST ${PROJECT_SOURCE_DIR}/platform/windows/program.manifest)
set(BRELKO_SYSTEM_CODE_PAGE_MANIFEST ${PROJECT_BINARY_DIR}/system-code-page.manifest)
set(BRELKO_SYSTEM_CODE_PAGE_DIR ${PROJECT_BINARY_DIR}/system-code-page)

# The twin's manifest is the shipped one without the activeCodePage element
# (and the comment just above it), made again whenever the shipped one changes.
file(READ ${BRELKO_SHIPPED_MANIFEST} brelko_manifest_text)
string(REGEX REPLACE "[ \t]*(<!--[^>]*-->[ \t\r\n]*)?<activeCodePage[^>]*>[^<]*</activeCodePage>[ \t]*\r?\n"
       "" brelko_system_code_page_text "${brelko_manifest_text}")
if(brelko_system_code_page_text MATCHES "activeCodePage")
    message(FATAL_ERROR "${BRELKO_SHIPPED_MANIFEST}: the activeCodePage element cannot be taken "
                        "out for the test-only programs")
endif()
file(CONFIGURE OUTPUT ${BRELKO_SYSTEM_CODE_PAGE_MANIFEST}
     CONTENT "${brelko_system_code_page_text}" @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
             CMAKE_CONFIGURE_DEPENDS ${BRELKO_SHIPPED_MANIFEST})

# One executable of the program <name>, with <manifest>, into <directory>.
function(_brelko_windows_executable target name manifest directory icon)
    cmake_parse_arguments(PARSE_ARGV 5 ARG "" "DESCRIPTION" "SOURCES;LIBRARIES")

    set(PROGRAM_NAME ${name})
    set(PROGRAM_DESCRIPTION ${ARG_DESCRIPTION})
    set(PROGRAM_ICON ${icon})
    set(PROGRAM_MANIFEST ${manifest})
    set(resource_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/${name}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/platform/windows/program.rc.in ${resource_script} @ONLY)
    set_source_files_properties(${resource_script} PROPERTIES
        OBJECT_DEPENDS "${icon};${manifest}")

    add_executable(${target} WIN32 ${ARG_SOURCES} ${resource_script})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${name}
        RUNTIME_OUTPUT_DIRECTORY ${directory})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} swf_platform_windows)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

function(brelko_add_windows_program target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION;ICON_STYLE" "SOURCES;LIBRARIES")

    set(icon ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/${target}.ico)
    add_custom_command(
        OUTPUT ${icon}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/platform/windows/make_icon.py
                --style ${ARG_ICON_STYLE} --output ${icon}
        DEPENDS ${PROJECT_SOURCE_DIR}/platform/windows/make_icon.py
        COMMENT "Drawing the icon of ${target}"
        VERBATIM)
    # The icon is drawn once, by this target, before either program's
    # resources are compiled: two targets that each owned the command would
    # draw it at the same time in a parallel build.
    add_custom_target(${target}Icon DEPENDS ${icon})

    # Both programs side by side, as they are shipped.
    _brelko_windows_executable(${target} ${target} ${BRELKO_SHIPPED_MANIFEST}
        ${PROJECT_BINARY_DIR}/bin ${icon}
        DESCRIPTION "${ARG_DESCRIPTION}" SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
    _brelko_windows_executable(${target}SystemCodePage ${target}
        ${BRELKO_SYSTEM_CODE_PAGE_MANIFEST} ${BRELKO_SYSTEM_CODE_PAGE_DIR} ${icon}
        DESCRIPTION "${ARG_DESCRIPTION}" SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
    add_dependencies(${target} ${target}Icon)
    add_dependencies(${target}SystemCodePage ${target}Icon)
endfunction()
