# Run by `cmake --install` (never by cpack, whose staging install is no
# install of ours): keeps RECORD, the record of every install of this
# build, one for each destination, with the files it put in place (each
# with its checksum or link target) and the folders it made, so that the
# uninstall target removes exactly these and nothing else.  The install
# manifest cannot serve: cpack rewrites it with the package's paths, it
# leaves out DESTDIR and keeps only the last install, and it is a CMake
# list, which a path holding `;` or `[` breaks.  The format is in
# install_record_format.cmake.
#   PHASE=start, before the first file is placed: find the destination,
#     refuse one the record could not describe, and note which folders
#     do not exist yet;
#   PHASE=end: merge this install into RECORD.  Installing again to the
#     same destination adds to its record: what the first install made is
#     still the install's to remove.
# Included from the install script with RECORD, PHASE and
# ENCIPHER_INSTALLED (the installed files, relative to the prefix) set.
# The install script and `cmake -P` run under CMake's oldest policies.
cmake_policy(VERSION 3.25)
if(DEFINED ENV{ENCIPHER_CPACK_STAGING})
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/install_record_format.cmake")

if(PHASE STREQUAL "start")
  # Where file(INSTALL) puts the files: DESTDIR before the prefix (from
  # which the install script has taken a last `/`, so that the prefix `/`
  # is empty), a relative one taken from the current folder.
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/")
  if(NOT IS_ABSOLUTE "${root}")
    set(root "${CMAKE_CURRENT_SOURCE_DIR}/${root}")
  endif()
  string(REGEX REPLACE "/+" "/" root "${root}")
  string(REGEX REPLACE "/(\\./)+" "/" root "${root}")
  string(REGEX REPLACE "(.)/\\.?$" "\\1" root "${root}")
  # A `..` after a folder that is there, and is no link, leads to the
  # folder above it in the path, and the record names that one.  After a
  # link it leads to the link's parent instead, and after a folder not
  # there yet the install would first make that folder, outside its
  # destination: refuse those.
  while(root MATCHES "/\\.\\.(/|$)")
    string(FIND "${root}/" "/../" at)
    string(SUBSTRING "${root}" 0 ${at} head)
    if(NOT head STREQUAL "" AND (IS_SYMLINK "${head}" OR NOT IS_DIRECTORY "${head}"))
      message(FATAL_ERROR "Cannot install to ${root}: `..` follows ${head}, which is a link or not there (give the folder without `..`)")
    endif()
    get_filename_component(up "${head}" DIRECTORY)
    math(EXPR at "${at} + 3")
    string(SUBSTRING "${root}" ${at} -1 tail)
    set(root "${up}${tail}")
    string(REGEX REPLACE "^/?$" "/" root "${root}")
    string(REGEX REPLACE "^//" "/" root "${root}")
  endwhile()
  # CMake's own install takes a backslash for a `/` and, having made
  # folders there, fails: fail before it starts.
  if(root MATCHES "\\\\")
    message(FATAL_ERROR "Cannot install to ${root}: CMake's install cannot put files into a path that holds a backslash")
  endif()
  if(EXISTS "${RECORD}")
    encipher_read_record(ignored "${RECORD}")
  endif()
  set(base "${root}")
  while(NOT EXISTS "${base}" AND NOT IS_SYMLINK "${base}")
    get_filename_component(base "${base}" DIRECTORY)
  endwhile()
  # The folder that holds the installed files' paths, "" for `/`.
  string(REGEX REPLACE "^/$" "" ENCIPHER_TOP "${root}")
  set(ENCIPHER_MISSING_DIRS)
  foreach(file IN LISTS ENCIPHER_INSTALLED)
    get_filename_component(dir "${ENCIPHER_TOP}/${file}" DIRECTORY)
    while(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}")
      encipher_encode_path(token "${dir}")
      list(APPEND ENCIPHER_MISSING_DIRS "${token}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES ENCIPHER_MISSING_DIRS)
  set(ENCIPHER_ROOT "${root}")
  encipher_encode_path(ENCIPHER_BASE "${base}")
  return()
endif()

encipher_encode_path(root "${ENCIPHER_ROOT}")
set(base "${ENCIPHER_BASE}")
set(entries)
set(paths)
foreach(file IN LISTS ENCIPHER_INSTALLED)
  set(path "${ENCIPHER_TOP}/${file}")
  encipher_encode_path(token "${path}")
  if(IS_SYMLINK "${path}")
    file(READ_SYMLINK "${path}" target)
    encipher_encode_path(target "${target}")
    list(APPEND entries "link ${target} ${token}")
  elseif(EXISTS "${path}")
    file(SHA256 "${path}" sum)
    list(APPEND entries "file ${sum} ${token}")
  else()
    continue()
  endif()
  list(APPEND paths "${token}")
endforeach()
set(dirs)
foreach(token IN LISTS ENCIPHER_MISSING_DIRS)
  encipher_decode_path(dir "${token}")
  if(IS_DIRECTORY "${dir}")
    list(APPEND dirs "dir ${token}")
  endif()
endforeach()

# The other destinations' records as they are; this one's earlier record
# merged in: its folders, and its files that this install did not put in
# place again (a build configured since with other folders).
set(others)
if(EXISTS "${RECORD}")
  encipher_read_record(old "${RECORD}")
  set(same FALSE)
  foreach(line IN LISTS old)
    if(line MATCHES "^install ([^ ]+) ([^ ]+)$")
      set(same FALSE)
      if(CMAKE_MATCH_1 STREQUAL root)
        set(same TRUE)
        string(LENGTH "${CMAKE_MATCH_2}" old_length)
        string(LENGTH "${base}" length)
        if(old_length LESS length)
          set(base "${CMAKE_MATCH_2}")
        endif()
      else()
        list(APPEND others "${line}")
      endif()
      continue()
    endif()
    string(REGEX REPLACE " [^ ]+$" "" line "${line}")
    if(NOT same)
      list(APPEND others "${line}")
    elseif(line MATCHES "^dir ")
      list(APPEND dirs "${line}")
    elseif(line MATCHES " ([^ ]+)$" AND NOT CMAKE_MATCH_1 IN_LIST paths)
      list(APPEND entries "${line}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES dirs)

# A link that was already on the way to a file (say share/man to another
# folder) keeps the removal from that file: say so now.
encipher_decode_path(base_path "${base}")
foreach(line IN LISTS entries)
  string(REGEX REPLACE "^.* " "" token "${line}")
  encipher_decode_path(path "${token}")
  encipher_check_way(link "${base_path}" "${path}")
  if(NOT link STREQUAL "" AND NOT link STREQUAL "gone")
    message(WARNING "${path} was installed through the link ${link}: the uninstall target will leave it in place")
  endif()
endforeach()

set(lines "# encipher's install record: what each `cmake --install` of this build put where (the uninstall target reads it)"
          ${others} "install ${root} ${base}" ${dirs} ${entries})
list(JOIN lines "\n" text)
file(WRITE "${RECORD}.new" "${text}\n")
file(RENAME "${RECORD}.new" "${RECORD}")
