# Facts about the release that the man page, the packages and the Windows
# version record all show, each read from its one home:
#
#   BRELKO_LICENSE_NAME   first line of LICENSE ("MIT License")
#   BRELKO_COPYRIGHT      its copyright line ("Copyright (c) YEAR HOLDER")
#   BRELKO_COPYRIGHT_HOLDER  that line without "Copyright (c) " ("YEAR HOLDER")
#   BRELKO_RELEASE_DATE   date of the first entry of NEWS (YYYY-MM-DD), which
#                         must be the entry of PROJECT_VERSION
#
# The version is in project() in CMakeLists.txt. There is no home page and
# no bug address: the packages and the man page name none.

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BRELKO_LICENSE_NAME LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BRELKO_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT BRELKO_COPYRIGHT MATCHES "^Copyright \\([cC]\\) (.+)$")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
endif()
set(BRELKO_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")

# NEWS starts with the entry of the version being built:
#   Brelko 1.2.3 (YYYY-MM-DD)
set(newsHeading "^Brelko ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS firstEntry REGEX "^Brelko " LIMIT_COUNT 1)
if(NOT firstEntry MATCHES "${newsHeading}")
    message(FATAL_ERROR "NEWS does not start with \"Brelko VERSION (YYYY-MM-DD)\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
        "NEWS has no entry for version ${PROJECT_VERSION} (its first entry is ${CMAKE_MATCH_1}): "
        "add one before changing the version")
endif()
set(BRELKO_RELEASE_DATE "${CMAKE_MATCH_2}")
set(BRELKO_NEWS_HEADING "${newsHeading}")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NEWS)
