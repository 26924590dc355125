# The install record's format, shared by install_record.cmake (which
# writes it) and uninstall.cmake (which reads it).  One line each:
#   install ROOT BASE        starts the record of one destination
#   dir PATH                 a folder that install made
#   file SHA256 PATH         a file it put in place, with its checksum
#   link TARGET PATH         a symbolic link it put in place
# ROOT is the destination (DESTDIR and prefix), BASE the deepest folder
# at or above ROOT that was there before the first install to it.  Each
# file lies below ROOT; a folder may also be ROOT or one of the folders
# above it that the install made, below BASE.  A path may hold any byte but NUL, and a
# CMake list cannot hold `;` or `[`, so each path is written encoded:
# every byte but a letter, a digit and -/._+=,@~ as %XX (capital hex).
# Only the encoded form is ever put in a list.

set(encipher_plain_byte "[-A-Za-z0-9/._+=,@~]")

function(encipher_encode_path out path)
  string(LENGTH "${path}" n)
  set(encoded "")
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${path}" ${i} 1 c)
    if(c MATCHES "^${encipher_plain_byte}$")
      string(APPEND encoded "${c}")
    else()
      string(HEX "${c}" hex)
      string(TOUPPER "${hex}" hex)
      string(APPEND encoded "%${hex}")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Sets OUT to the path that TOKEN encodes, or to "" where TOKEN is not
# as encipher_encode_path writes it: only one spelling of each path is
# accepted, so that the checks made on the encoded form (a `..` is
# literal there) hold for the path itself.
function(encipher_decode_path out token)
  set(${out} "" PARENT_SCOPE)
  if(NOT token MATCHES "^(${encipher_plain_byte}|%[0-9A-F][0-9A-F])+$")
    return()
  endif()
  string(REGEX MATCHALL "%[0-9A-F][0-9A-F]|[^%]+" parts "${token}")
  set(path "")
  foreach(part IN LISTS parts)
    if(part MATCHES "^%(..)$")
      math(EXPR code "0x${CMAKE_MATCH_1}")
      if(code EQUAL 0)
        return()
      endif()
      string(ASCII ${code} c)
      if(c MATCHES "^${encipher_plain_byte}$")
        return()
      endif()
      string(APPEND path "${c}")
    else()
      string(APPEND path "${part}")
    endif()
  endforeach()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Whether TOKEN encodes an absolute path in plain form: no empty, `.` or
# `..` component and no `/` at the end, unless it is `/` itself.
function(encipher_is_plain_path out token)
  if(token STREQUAL "/" OR (token MATCHES "^/" AND NOT token MATCHES "//|/$|(^|/)[.][.]?(/|$)"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether the path TOKEN lies strictly below the folder BASE (both
# encoded and plain).
function(encipher_is_below out token base)
  if(base STREQUAL "/")
    set(head "/")
  else()
    set(head "${base}/")
  endif()
  string(LENGTH "${head}" n)
  string(SUBSTRING "${token}" 0 ${n} start)
  string(LENGTH "${token}" len)
  if(start STREQUAL head AND len GREATER n)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Reads the record FILE into OUT, a list of its lines with each entry's
# line followed by its destination's BASE (`file SHA256 PATH BASE`).
# Stops with an error, before anything is done, at a line that is not
# one of the record's or a path that lies outside its destination.
function(encipher_read_record out file)
  file(STRINGS "${file}" lines)
  set(entries)
  set(base "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      continue()
    endif()
    set(ok FALSE)
    if(line MATCHES "^install ([^ ]+) ([^ ]+)$")
      set(root "${CMAKE_MATCH_1}")
      set(base "${CMAKE_MATCH_2}")
      encipher_is_plain_path(ok "${root}")
      encipher_is_plain_path(base_ok "${base}")
      encipher_is_below(below "${root}" "${base}")
      if(NOT (ok AND base_ok AND (below OR root STREQUAL base)))
        set(ok FALSE)
      endif()
      set(path "${root}")
    elseif(NOT base STREQUAL "" AND line MATCHES "^(dir|file [0-9a-f]+|link [^ ]+) ([^ ]+)$")
      # A file lies below ROOT; a folder may also be ROOT or one above it
      # that the install made, below BASE.
      set(path "${CMAKE_MATCH_2}")
      encipher_is_plain_path(plain "${path}")
      encipher_is_below(ok "${path}" "${root}")
      if(line MATCHES "^dir" AND NOT ok)
        encipher_is_below(above "${root}" "${path}")
        encipher_is_below(ok "${path}" "${base}")
        if(NOT (path STREQUAL root OR above))
          set(ok FALSE)
        endif()
      endif()
      if(NOT plain)
        set(ok FALSE)
      endif()
      if(line MATCHES "^file ([^ ]+) ")
        string(LENGTH "${CMAKE_MATCH_1}" length)
        if(NOT length EQUAL 64)
          set(ok FALSE)
        endif()
      endif()
      if(line MATCHES "^link ([^ ]+) ")
        encipher_decode_path(target "${CMAKE_MATCH_1}")
        if(target STREQUAL "")
          set(ok FALSE)
        endif()
      endif()
    endif()
    if(ok)
      encipher_decode_path(decoded "${path}")
      if(decoded STREQUAL "")
        set(ok FALSE)
      endif()
    endif()
    if(NOT ok)
      message(FATAL_ERROR "${file}: not a line of an install record, or a path outside its destination: ${line}")
    endif()
    if(line MATCHES "^install")
      list(APPEND entries "${line}")
    else()
      list(APPEND entries "${line} ${base}")
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# Sets OUT to "" where every folder between BASE and PATH (both decoded)
# is a folder and no link, so that removing PATH touches only what lies
# below BASE; else to the first that is a link, or to "gone" where one is
# missing.  A link there may have been put in place of a folder the
# install made, and what it leads to is not the install's.
function(encipher_check_way out base path)
  encipher_encode_path(base_token "${base}")
  encipher_encode_path(token "${path}")
  string(LENGTH "${base_token}" n)
  string(SUBSTRING "${token}" ${n} -1 rest)
  string(REGEX REPLACE "^/" "" rest "${rest}")
  string(REPLACE "/" ";" names "${rest}")
  list(POP_BACK names)
  set(way "${base}")
  if(way STREQUAL "/")
    set(way "")
  endif()
  foreach(name IN LISTS names)
    encipher_decode_path(decoded "${name}")
    string(APPEND way "/${decoded}")
    if(IS_SYMLINK "${way}")
      set(${out} "${way}" PARENT_SCOPE)
      return()
    elseif(NOT IS_DIRECTORY "${way}")
      set(${out} gone PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
