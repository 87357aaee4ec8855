# What `cmake --install` puts where, and the packages CPack makes of it.
# Included at the end of the top-level CMakeLists.txt, once the program
# targets exist.
#
#   native:  bin/brelko, bin/unbrelko (installed by their directories),
#            share/man/man1/brelko.1.gz and unbrelko.1.gz, a link to it,
#            share/doc/brelko/{README.md,copyright,changelog.gz}
#            (README.md: the user's part of the source tree's README.md, on
#            the native programs),
#            share/bash-completion/completions/{brelko,unbrelko};
#            packages: .tar.gz and .deb
#   Windows: Brelko.exe, Unbrelko.exe and README.txt side by side at the
#            top of a .zip, as users unpack and run them
#
# The packages rebuild bit for bit when SOURCE_DATE_EPOCH is set (CPack
# dates every member with it, MinGW's ld the .exe files); the native
# programs also need their build folder mapped away (-ffile-prefix-map):
# scripts/package.sh does both.
include(GNUInstallDirs)

# Cuts from the text in `textVar` its parts marked `marker`: each runs from
# a line that starts with "<!-- MARKER" to the line "<!-- end MARKER -->",
# or to the end of the text.
function(brelko_cut_marked_parts textVar marker)
    set(text "${${textVar}}")
    set(kept "")
    while(TRUE)
        string(FIND "${text}" "\n<!-- ${marker}" start)
        if(start EQUAL -1)
            string(APPEND kept "${text}")
            break()
        endif()
        math(EXPR start "${start} + 1")
        string(SUBSTRING "${text}" 0 ${start} before)
        string(APPEND kept "${before}")
        string(SUBSTRING "${text}" ${start} -1 text)
        set(endMarker "\n<!-- end ${marker} -->\n")
        string(FIND "${text}" "${endMarker}" stop)
        if(stop EQUAL -1)
            break()
        endif()
        string(LENGTH "${endMarker}" markerLength)
        math(EXPR stop "${stop} + ${markerLength}")
        string(SUBSTRING "${text}" ${stop} -1 text)
    endwhile()
    set(${textVar} "${kept}" PARENT_SCOPE)
endfunction()

# Writes README.md for the users of the native programs: without its parts
# for developers (marked "developers") and those on the Windows programs,
# which the package does not hold (marked "windows").
function(brelko_user_readme source output)
    file(READ ${source} kept)
    brelko_cut_marked_parts(kept developers)
    brelko_cut_marked_parts(kept windows)
    # The blank lines on both sides of a part left out become one.
    string(REGEX REPLACE "\n\n\n+" "\n\n" kept "${kept}")
    string(REGEX REPLACE "\n+$" "\n" kept "${kept}")
    file(WRITE ${output}.new "${kept}")
    file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# Sets BRELKO_MAINTAINER, "Name <address>": whoever makes the native
# packages, named in the .deb's Maintainer field and in the changelog. A
# packager sets it with -DBRELKO_MAINTAINER=..., or leaves it to the
# environment as Debian's own tools read it: DEBFULLNAME for the name and
# DEBEMAIL for the address (DEBEMAIL may also be "Name <address>"). With
# neither, the packages say that nobody is named, with an address in the
# reserved .invalid domain that no mail can reach, rather than a made-up one.
function(brelko_maintainer)
    set(name "$ENV{DEBFULLNAME}")
    set(address "$ENV{DEBEMAIL}")
    if(address MATCHES "^(.*[^ ]) *<([^<>]+)>$")
        if(name STREQUAL "")
            set(name "${CMAKE_MATCH_1}")
        endif()
        set(address "${CMAKE_MATCH_2}")
    endif()
    if(name STREQUAL "" OR address STREQUAL "")
        if(NOT name STREQUAL "" OR NOT address STREQUAL "")
            message(WARNING "DEBFULLNAME and DEBEMAIL give no name and address together: "
                            "the packages name no maintainer")
        endif()
        set(default "Unnamed packager <unnamed@packager.invalid>")
    else()
        set(default "${name} <${address}>")
    endif()
    set(BRELKO_MAINTAINER "${default}" CACHE STRING
        "Maintainer of the native packages, \"Name <address>\" (default: DEBFULLNAME <DEBEMAIL>)")
    if(NOT BRELKO_MAINTAINER MATCHES "^[^<>@]*[^ <>@] <[^<>@ ]+@[^<>@ ]+>$")
        message(FATAL_ERROR
            "BRELKO_MAINTAINER must be \"Name <address>\", not \"${BRELKO_MAINTAINER}\"")
    endif()
    message(STATUS "Maintainer of the packages: ${BRELKO_MAINTAINER}")
endfunction()

set(CPACK_PACKAGE_NAME brelko)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Packages carry no debugging information; the build tree keeps it.
set(CPACK_STRIP_FILES ON)
# Only binary packages: the sources are the repository.
set(CPACK_SOURCE_GENERATOR "")
set(generated ${PROJECT_BINARY_DIR}/packaging)

if(WIN32)
    install(TARGETS Brelko Unbrelko RUNTIME DESTINATION .)

    # The licence asks to travel with every copy: the zip's README carries
    # it. Every line ends in CR LF for Notepad, the licence's too
    # (configure_file's NEWLINE_STYLE would leave substituted text alone).
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE BRELKO_LICENSE_TEXT)
    string(STRIP "${BRELKO_LICENSE_TEXT}" BRELKO_LICENSE_TEXT)
    # The captions, as the programs' headers spell them.
    foreach(program brelko unbrelko)
        file(STRINGS ${PROJECT_SOURCE_DIR}/${program}/${program}.h caption
            REGEX "ProgramCaption = \"")
        string(REGEX REPLACE ".*ProgramCaption = \"([^\"]*)\".*" "\\1" caption "${caption}")
        string(TOUPPER ${program} name)
        set(${name}_CAPTION "${caption}")
    endforeach()
    file(READ ${PROJECT_SOURCE_DIR}/packaging/README.txt.in readme)
    string(CONFIGURE "${readme}" readme @ONLY)
    string(REPLACE "\r\n" "\n" readme "${readme}")
    string(REPLACE "\n" "\r\n" readme "${readme}")
    file(WRITE ${generated}/README.txt.new "${readme}")
    file(COPY_FILE ${generated}/README.txt.new ${generated}/README.txt ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${PROJECT_SOURCE_DIR}/brelko/brelko.h
        ${PROJECT_SOURCE_DIR}/unbrelko/unbrelko.h)
    install(FILES ${generated}/README.txt DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    # The three files at the top of the archive, no folder around them.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGE_FILE_NAME "Brelko-${PROJECT_VERSION}-win64")
else()
    brelko_maintainer()
    include(${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake)
    set(BRELKO_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/brelko)

    # One man page tells of both programs, with the version, date and
    # copyright filled in; unbrelko's name is a link to it.
    configure_file(${PROJECT_SOURCE_DIR}/man/brelko.1.in ${PROJECT_BINARY_DIR}/man/brelko.1 @ONLY)
    file(CREATE_LINK brelko.1 ${PROJECT_BINARY_DIR}/man/unbrelko.1 SYMBOLIC)
    file(CREATE_LINK brelko.1.gz ${PROJECT_BINARY_DIR}/man/unbrelko.1.gz SYMBOLIC)

    # copyright: LICENSE in the machine-readable form Debian uses.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    string(REGEX REPLACE "^.*\nCopyright [^\n]*\n" "" licence "${licence}")
    string(STRIP "${licence}" licence)
    string(REPLACE "\n\n" "\n.\n" licence "${licence}")
    string(REPLACE "\n" "\n " licence "${licence}")
    string(CONCAT copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: brelko\n"
        "\n"
        "Files: *\n"
        "Copyright: ${BRELKO_COPYRIGHT_HOLDER}\n"
        "License: Expat\n"
        " ${licence}\n")
    file(WRITE ${generated}/copyright.new "${copyright}")
    file(COPY_FILE ${generated}/copyright.new ${generated}/copyright ONLY_IF_DIFFERENT)

    # changelog: NEWS in the form Debian's tools read.
    brelko_debian_changelog(${PROJECT_SOURCE_DIR}/NEWS ${generated}/changelog)

    # Manual pages and the changelog are installed compressed, with no name
    # or time in the gzip header.
    find_program(BRELKO_GZIP gzip REQUIRED)
    set(compressed)
    foreach(file ${PROJECT_BINARY_DIR}/man/brelko.1 ${generated}/changelog)
        add_custom_command(OUTPUT ${file}.gz
            COMMAND ${BRELKO_GZIP} -9nkf ${file}
            DEPENDS ${file}
            COMMENT "Compressing ${file}"
            VERBATIM)
        list(APPEND compressed ${file}.gz)
    endforeach()
    add_custom_target(compressed_documents ALL DEPENDS ${compressed})

    # install(FILES) copies the link as a link.
    install(FILES ${PROJECT_BINARY_DIR}/man/brelko.1.gz ${PROJECT_BINARY_DIR}/man/unbrelko.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # The user's part of README.md; its developer parts stay in the sources.
    brelko_user_readme(${PROJECT_SOURCE_DIR}/README.md ${generated}/README.md)
    install(FILES ${generated}/README.md ${generated}/copyright ${generated}/changelog.gz
            DESTINATION ${BRELKO_DOCDIR})
    # bash finds a completion under the name of the command it completes.
    foreach(program brelko unbrelko)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
                RENAME ${program})
    endforeach()

    set(CPACK_GENERATOR TGZ DEB)
    # Finishes the staged files of each package (see the script).
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStaging.cmake)
    set(CPACK_OBJCOPY "${CMAKE_OBJCOPY}")

    set(CPACK_PACKAGE_CONTACT "${BRELKO_MAINTAINER}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # brelko_1.0.0_amd64.deb
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The extended description; the summary above is the synopsis line.
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "brelko compresses an uncompressed SWF movie (FWS) into its zlib-compressed\n"
        "form (CWS), or with --format=lzma its LZMA-compressed form (ZWS); unbrelko\n"
        "converts either back. Only the first header byte changes, so a round trip\n"
        "restores the original file byte for byte.")
    # dpkg-shlibdeps (dpkg-dev) derives the dependencies from the programs
    # themselves; without it, name the libraries they link.
    find_program(BRELKO_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(BRELKO_DPKG_SHLIBDEPS)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, zlib1g, liblzma5")
    endif()
endif()

include(CPack)
