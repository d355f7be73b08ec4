# Run by cpack after it built the packages: the -dbgsym package is rebuilt
# from its own files the way Debian's tools make one. Its md5sums name the
# files inside the package (cpack writes its staging paths), the .debug files
# are not executable, and its documentation directory is a link to that of
# the package it depends on (copyright and changelog).
list(FILTER CPACK_PACKAGE_FILES INCLUDE REGEX "-dbgsym_[^/]*\\.ddeb$")
foreach(ddeb ${CPACK_PACKAGE_FILES})
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${ddeb}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack: dpkg-deb --raw-extract ${ddeb} failed")
  endif()

  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT debug_files)
  set(md5sums "")
  foreach(file ${debug_files})
    file(CHMOD "${tree}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${file}" sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")

  string(REGEX REPLACE "^.*/([^/_]+)-dbgsym_[^/]*$" "\\1" package "${ddeb}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${package}" "${tree}/usr/share/doc/${package}-dbgsym" SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${ddeb}"
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack: dpkg-deb --build ${ddeb} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
