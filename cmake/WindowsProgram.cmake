# brelko_add_windows_program(<target> DESCRIPTION <text> ICON_STYLE <style>
#                            SOURCES <files>...)
#
# A Windows GUI-subsystem program, linked fully static so that it needs no
# DLL beyond those of the system, with a version record, a generated icon
# and an application manifest compiled in as resources.
function(brelko_add_windows_program target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION;ICON_STYLE" "SOURCES")

    set(resource_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    set(icon ${resource_dir}/${target}.ico)
    add_custom_command(
        OUTPUT ${icon}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make_icon.py
                --style ${ARG_ICON_STYLE} --output ${icon}
        DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make_icon.py
        COMMENT "Drawing the icon of ${target}"
        VERBATIM)

    set(PROGRAM_NAME ${target})
    set(PROGRAM_DESCRIPTION ${ARG_DESCRIPTION})
    set(PROGRAM_ICON ${icon})
    set(PROGRAM_MANIFEST ${PROJECT_SOURCE_DIR}/platform/windows/program.manifest)
    set(resource_script ${resource_dir}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/platform/windows/program.rc.in ${resource_script} @ONLY)
    set_source_files_properties(${resource_script} PROPERTIES
        OBJECT_DEPENDS "${icon};${PROGRAM_MANIFEST}")

    add_executable(${target} WIN32 ${ARG_SOURCES} ${resource_script})
    # Both programs side by side, as they are shipped.
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    target_link_libraries(${target} PRIVATE swf_platform_windows)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()
