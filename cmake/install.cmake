# Installation and the Debian package. The installed program lies on no
# drive, so it takes the current directory as its own: the examples change
# into the mailbox installation, and nothing is written beside the program.
include(GNUInstallDirs)
set(WANDR_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/wandrpm)
set(WANDR_VERSION 1.2)
set(WANDR_MAINTAINER "WandrPM maintainers <wandrpm@example.org>"
    CACHE STRING "The package's maintainer, \"Name <address>\" (Debian field Maintainer)")

# The programs and their manual pages. Debian installs manual pages and the
# changelog compressed with gzip -9n (no name, no time stamp: reproducible).
set(wandr_programs wandrpm wandrq wandrpm-demo)
set(wandr_man_pages wandrpm.1 wandrq.1 wandrpm-demo.1 wandrpm.5)
set(staged ${CMAKE_CURRENT_BINARY_DIR}/package-files)
set(staged_files)
function(wandr_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9n -c ${source} > ${output} DEPENDS ${source}
                     COMMENT "Compressing ${output}" VERBATIM)
endfunction()
foreach(page ${wandr_man_pages})
  wandr_gzip(${CMAKE_CURRENT_SOURCE_DIR}/man/${page} ${staged}/${page}.gz)
  list(APPEND staged_files ${staged}/${page}.gz)
endforeach()

# The copyright file carries LICENSE in the machine-readable Debian form.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " WANDR_LICENSE_TEXT " ${license}")
set(CPACK_PACKAGE_VERSION ${WANDR_VERSION})
configure_file(cmake/copyright.in ${staged}/copyright @ONLY)
configure_file(cmake/changelog.in ${staged}/changelog @ONLY)
wandr_gzip(${staged}/changelog ${staged}/changelog.gz)
list(APPEND staged_files ${staged}/changelog.gz)

# Everything that is installed, and nothing else (no test): the target to
# build before cmake --install, and the one cpack builds for itself.
add_custom_target(installable ALL DEPENDS ${staged_files})
add_dependencies(installable ${wandr_programs})
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# An install after a build of less than installable stops before it copies
# anything, naming what is missing and the command that builds it.
set(check_files)
foreach(program ${wandr_programs})
  list(APPEND check_files "$<TARGET_FILE:${program}>")
endforeach()
install(CODE "
  foreach(file ${check_files} ${staged_files})
    if(NOT EXISTS \"\${file}\")
      message(FATAL_ERROR \"\${file} is not built; nothing was installed. \"
                          \"Build what is installed first: cmake --build ${CMAKE_CURRENT_BINARY_DIR} --target installable\")
    endif()
  endforeach()
")

install(TARGETS ${wandr_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page ${wandr_man_pages})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${staged}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
install(FILES README.md ${staged}/copyright ${staged}/changelog.gz DESTINATION ${WANDR_DOCDIR})

# The systemd units and the cron example name the installed program and
# documents, so they are filled in when the prefix is final (cmake --install
# --prefix, or the package's /usr). The units go to systemd's unit directory
# of the prefix (/usr/lib/systemd/system in the package), disabled: an
# administrator enables one instance per installation.
set(WANDR_SYSTEMD_UNITDIR lib/systemd/system
    CACHE STRING "Where the systemd units are installed, below the prefix unless absolute")
set(configured_dir ${CMAKE_CURRENT_BINARY_DIR}/configured)
install(CODE "
  set(WANDR_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/wandrpm\")
  set(WANDR_DOC_PATH \"\${CMAKE_INSTALL_PREFIX}/${WANDR_DOCDIR}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/examples/wandrpm.cron.in\" \"${configured_dir}/wandrpm.cron\" @ONLY)
  foreach(unit wandrpm@.service wandrpm@.timer)
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/systemd/\${unit}.in\" \"${configured_dir}/\${unit}\" @ONLY)
  endforeach()
")
install(FILES ${configured_dir}/wandrpm@.service ${configured_dir}/wandrpm@.timer
        DESTINATION ${WANDR_SYSTEMD_UNITDIR})
install(FILES cmake/README.Debian DESTINATION ${WANDR_DOCDIR})
install(FILES ${configured_dir}/wandrpm.cron examples/lurm.env examples/installation.conf
        DESTINATION ${WANDR_DOCDIR}/examples)

# The package: programs stripped, their debug symbols in wandrpm-dbgsym
# (a .ddeb beside the .deb). cpack builds the target installable first
# and says so; the tests are not built for it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wandrpm)
set(CPACK_PACKAGE_CONTACT "${WANDR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WANDR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "readdress the personal messages of a LurmNet mailbox queue")
set(CPACK_PACKAGE_DESCRIPTION
    "WandrPM moves the personal messages queued for one neighbour box of a\n"
    "LurmNet mailbox into the queue for another box, from cron or a timer.\n"
    "The package holds the program, the queue tool wandrq and wandrpm-demo,\n"
    "which makes a demo installation to try them on.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The package's own steps: the programs lose their .comment section before
# their symbols are split off, and the -dbgsym package is rebuilt with the
# md5sums, modes and documentation link Debian's tools give one.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package-strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package-dbgsym.cmake)
configure_file(cmake/cpack-build.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack-build.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-build.cmake)
include(CPack)

if(WANDR_TESTS)
  # The install tree, a run of the installed program, and the package's
  # files (and lintian's verdict where lintian is installed).
  set(install_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install-test.sh)
  foreach(mode tree package)
    add_test(NAME install_${mode} COMMAND ${install_test} ${mode} ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(install_${mode} PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300
                         RESOURCE_LOCK wandr_install
                         ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND};CPACK_COMMAND=${CMAKE_CPACK_COMMAND}")
  endforeach()

  # The scripts' package check (against stand-ins for apt-get and
  # dpkg-query) and their test runner.
  add_test(NAME ensure_packages COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/ensure-packages-test.sh)
  add_test(NAME ctest_all COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/ctest-all-test.sh)
  set_tests_properties(ensure_packages ctest_all PROPERTIES LABELS scripts TIMEOUT 60)
endif()
