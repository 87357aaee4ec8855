# Run by CPack for each native package once the files are installed (and
# stripped) in the staging folder, before the package is made of them.
#
# - Removes the .comment section from the programs: the compiler's
#   version strings, which stripping leaves.
# - Adds lintian's overrides to the Debian package.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(file MATCHES "/bin/(brelko|unbrelko)$")
        execute_process(COMMAND ${CPACK_OBJCOPY} --remove-section=.comment ${file}
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()

if(CPACK_GENERATOR STREQUAL "DEB")
    set(overrides
        ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/${CPACK_PACKAGE_NAME})
    file(READ ${CPACK_LINTIAN_OVERRIDES} text)
    file(WRITE ${overrides} "${text}")
    file(CHMOD ${overrides} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
