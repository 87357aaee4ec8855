# What `cmake --install` puts where, and the packages CPack makes of it.
# Included at the end of the top-level CMakeLists.txt, once the program
# targets exist.
#
#   native:  bin/brelko, bin/unbrelko (installed by their directories),
#            share/man/man1/{brelko,unbrelko}.1, share/doc/brelko/{README.md,LICENSE};
#            packages: .tar.gz and .deb
#   Windows: Brelko.exe, Unbrelko.exe and README.txt side by side at the
#            top of a .zip, as users unpack and run them
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME brelko)
set(CPACK_PACKAGE_VENDOR "Brelko maintainers")
set(CPACK_PACKAGE_CONTACT "Brelko maintainers <maintainers@brelko.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages carry no debugging information; the build tree keeps it.
set(CPACK_STRIP_FILES ON)
# Only binary packages: the sources are the repository.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
    install(TARGETS Brelko Unbrelko RUNTIME DESTINATION .)

    # The licence asks to travel with every copy: the zip's README carries
    # it, with Windows line ends for Notepad.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE BRELKO_LICENSE_TEXT)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in
                   ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    # The three files at the top of the archive, no folder around them.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGE_FILE_NAME "Brelko-${PROJECT_VERSION}-win64")
else()
    set(BRELKO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/brelko)
    install(FILES ${PROJECT_SOURCE_DIR}/man/brelko.1 ${PROJECT_SOURCE_DIR}/man/unbrelko.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${BRELKO_DOCDIR})

    set(CPACK_GENERATOR TGZ DEB)

    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # brelko_1.0.0_amd64.deb
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The extended description; the summary above is the synopsis line.
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "brelko compresses an uncompressed SWF movie (FWS) into its zlib-compressed\n"
        "form (CWS); unbrelko converts it back. Only the first header byte changes,\n"
        "so a round trip restores the original file byte for byte.")
    # dpkg-shlibdeps (dpkg-dev) derives the dependencies from the programs
    # themselves; without it, name the libraries they link.
    find_program(BRELKO_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(BRELKO_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, zlib1g")
    endif()
endif()

include(CPack)
