# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): a
# Debian package without Depends is an error, not a package.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field "${deb}" Depends OUTPUT_VARIABLE depends RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR depends STREQUAL "")
    file(REMOVE "${deb}")
    message(FATAL_ERROR "${deb} came out with no Depends (dpkg-shlibdeps, of Debian package dpkg-dev, fills them in): no package made")
  endif()
endforeach()
