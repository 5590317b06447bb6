# SPDX-License-Identifier: GPL-2.0-or-later
# NEWS.md is where a release is written down: its heading "## VERSION
# (YYYY-MM-DD)" gives the date every dated file of the release carries.

# The date of VERSION's heading in NEWS; a version without one is an error,
# so that no release goes out without its news.
function(qvl_news_date news version out)
  file(STRINGS ${news} headings REGEX "^## ")
  string(REPLACE "." "\\." version_re "${version}")
  foreach(heading IN LISTS headings)
    if(heading MATCHES "^## ${version_re} \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${news} has no heading \"## ${version} (YYYY-MM-DD)\" for the project's version")
endfunction()

# Days from 1970-01-01 to DATE (YYYY-MM-DD), by the civil calendar's rules
# (Howard Hinnant's days_from_civil).
function(qvl_days_since_epoch date out)
  string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" _ "${date}")
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  if(m GREATER 2)
    math(EXPR mp "${m} - 3")
  else()
    math(EXPR mp "${m} + 9")
  endif()
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# DATE as a Debian changelog's trailer writes it (RFC 5322), at noon UTC,
# or MINUTES after it (an optional third argument): releases of the same
# day are ordered by their time, as Debian's tools ask a later entry to
# carry a later date.
function(qvl_rfc5322_date date out)
  set(minutes 0)
  if(ARGC GREATER 2)
    set(minutes ${ARGV2})
  endif()
  qvl_days_since_epoch(${date} days)
  math(EXPR weekday "(${days} + 4) % 7")
  set(weekdays "Sun;Mon;Tue;Wed;Thu;Fri;Sat")
  list(GET weekdays ${weekday} wd)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${date}")
  math(EXPR month "${CMAKE_MATCH_2} - 1")
  set(months "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec")
  list(GET months ${month} mon)
  math(EXPR hour "12 + ${minutes} / 60")
  math(EXPR minute "${minutes} % 60")
  if(minute LESS 10)
    set(minute "0${minute}")
  endif()
  set(${out} "${wd}, ${CMAKE_MATCH_3} ${mon} ${CMAKE_MATCH_1} ${hour}:${minute}:00 +0000" PARENT_SCOPE)
endfunction()
