# brelko_debian_changelog(<news> <output>)
#
# Writes NEWS in the form of a Debian changelog, which Debian's tools and
# lintian read from usr/share/doc/brelko/changelog.gz. Each entry of NEWS
#
#   Brelko 1.0.0 (2026-12-15)
#   =========================
#
#   * A change,
#     told on more lines.
#
# becomes
#
#   brelko (1.0.0) unstable; urgency=medium
#
#     * A change,
#       told on more lines.
#
#    -- BRELKO_MAINTAINER  Tue, 15 Dec 2026 00:00:00 +0000
#
# The output is rewritten only when its content changes.

# The date YYYY-MM-DD as RFC 5322 gives it, at midnight UTC.
function(brelko_rfc5322_date isoDate outVar)
    string(REGEX MATCH "^([0-9]+)-0?([0-9]+)-0?([0-9]+)$" matched "${isoDate}")
    set(year ${CMAKE_MATCH_1})
    set(month ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    # The day of the week (Sakamoto's method), 0 for Sunday.
    set(monthOffsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR monthIndex "${month} - 1")
    list(GET monthOffsets ${monthIndex} offset)
    set(y ${year})
    if(month LESS 3)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    set(weekdays Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET weekdays ${weekday} weekdayName)
    list(GET months ${monthIndex} monthName)
    if(day LESS 10)
        set(day "0${day}")
    endif()
    set(${outVar} "${weekdayName}, ${day} ${monthName} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

function(brelko_debian_changelog news output)
    file(READ ${news} text)
    # One list element per line; semicolons would split a line, so they
    # travel disguised.
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")

    set(changelog "")
    set(body "")
    set(date "")
    foreach(line IN LISTS lines)
        string(REPLACE "<semicolon>" ";" line "${line}")
        if(line MATCHES "${BRELKO_NEWS_HEADING}")
            set(nextVersion ${CMAKE_MATCH_1})
            set(nextDate ${CMAKE_MATCH_2})
            if(date)
                brelko_changelog_entry()
            endif()
            set(version ${nextVersion})
            set(date ${nextDate})
            set(body "")
        elseif(line MATCHES "^=+$" OR line STREQUAL "")
            # underline and blank lines
        elseif(NOT date)
            message(FATAL_ERROR "NEWS: text before the first entry: ${line}")
        else()
            string(APPEND body "  ${line}\n")
        endif()
    endforeach()
    if(NOT date)
        message(FATAL_ERROR "NEWS has no entry")
    endif()
    brelko_changelog_entry()

    file(WRITE ${output}.new "${changelog}")
    file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
endfunction()

# Appends the entry of `version`, `date` and `body` to `changelog` (a macro:
# it works on the variables of brelko_debian_changelog).
macro(brelko_changelog_entry)
    if(body STREQUAL "")
        message(FATAL_ERROR "NEWS: the entry of ${version} says nothing")
    endif()
    brelko_rfc5322_date(${date} entryDate)
    if(NOT changelog STREQUAL "")
        string(APPEND changelog "\n")
    endif()
    string(APPEND changelog
        "brelko (${version}) unstable; urgency=medium\n\n${body}\n -- ${BRELKO_MAINTAINER}  ${entryDate}\n")
endmacro()
