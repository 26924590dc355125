# Run by `cmake --install` (never by cpack, whose staging install is no
# install of ours): writes RECORD, the files this install put in place,
# each with its checksum or link target, and the directories it made, so
# that the uninstall target removes exactly these and nothing else.  The
# install manifest cannot serve: cpack rewrites it with the package's
# paths, and it leaves out DESTDIR.
#   PHASE=start: note which destination directories do not exist yet;
#   PHASE=end: write RECORD.
# Included from the install script with RECORD, PHASE and DIRS set.
if(DEFINED ENV{ENCIPHER_CPACK_STAGING})
  return()
endif()
set(destdir "$ENV{DESTDIR}")
if(PHASE STREQUAL "start")
  set(ENCIPHER_MISSING_DIRS)
  foreach(dir IN LISTS DIRS)
    get_filename_component(d "${destdir}${CMAKE_INSTALL_PREFIX}/${dir}" ABSOLUTE)
    while(NOT EXISTS "${d}")
      list(APPEND ENCIPHER_MISSING_DIRS "${d}")
      get_filename_component(d "${d}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES ENCIPHER_MISSING_DIRS)
  return()
endif()
set(lines)
foreach(f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  get_filename_component(path "${destdir}${f}" ABSOLUTE)
  if(IS_SYMLINK "${path}")
    file(READ_SYMLINK "${path}" target)
    list(APPEND lines "link ${target} ${path}")
  else()
    file(SHA256 "${path}" sum)
    list(APPEND lines "file ${sum} ${path}")
  endif()
endforeach()
foreach(d IN LISTS ENCIPHER_MISSING_DIRS)
  if(IS_DIRECTORY "${d}")
    list(APPEND lines "dir - ${d}")
  endif()
endforeach()
list(JOIN lines "\n" text)
file(WRITE "${RECORD}" "${text}\n")
