# Run by CPack for each native package once the files are installed (and
# stripped) in the staging folder, before the package is made of them:
# removes the .comment section from the programs, the compiler's version
# strings, which stripping leaves.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(file MATCHES "/bin/(brelko|unbrelko)$")
        execute_process(COMMAND ${CPACK_OBJCOPY} --remove-section=.comment ${file}
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
