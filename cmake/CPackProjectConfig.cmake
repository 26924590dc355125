# Read by cpack before each package it makes (CPACK_PROJECT_CONFIG_FILE).

# The install that cpack runs into its staging folder is no install of
# ours: install_record.cmake leaves the uninstall record alone.
set(ENV{ENCIPHER_CPACK_STAGING} 1)

# The same package from the same sources, with or without git: every file
# is stamped with SOURCE_DATE_EPOCH, which is, unless the caller sets it,
# the date of the newest entry of packaging/changelog, as Debian's tools
# take it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS "${CPACK_ENCIPHER_CHANGELOG}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  # " -- NAME <MAIL>  Wed, 16 Dec 2026 19:00:00 +0000"
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "${CPACK_ENCIPHER_CHANGELOG}: no date in its newest entry's trailer line: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND month_names ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  math(EXPR secs "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR zone "${CMAKE_MATCH_7}1 * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 of a date in the proleptic Gregorian calendar,
  # with the year taken from March, so that a leap day comes last.
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR days "365 * ${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR epoch "${days} * 86400 + ${secs} - ${zone}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # CPackDeb needs file(1) to find the programs, and dpkg-shlibdeps to
  # name the libraries they need; without it, it would make a package
  # with no Depends at all, which installs and then cannot run.
  # Both are named at once, with the line that installs them.
  set(missing "")
  set(packages "")
  find_program(ENCIPHER_FILE_PROGRAM file)
  if(NOT ENCIPHER_FILE_PROGRAM)
    list(APPEND missing "file (the file program)")
    list(APPEND packages file)
  endif()
  find_program(ENCIPHER_SHLIBDEPS dpkg-shlibdeps)
  if(NOT ENCIPHER_SHLIBDEPS)
    list(APPEND missing "dpkg-dev (dpkg-shlibdeps, to fill in the package's Depends)")
    list(APPEND packages dpkg-dev)
  endif()
  if(missing)
    list(JOIN missing ", " missing)
    list(JOIN packages " " packages)
    message(FATAL_ERROR "cpack -G DEB needs the Debian packages ${missing}: sudo apt-get install ${packages}")
  endif()
endif()
