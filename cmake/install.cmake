# Installation and the Debian package. The installed program lies on no
# drive, so it takes the current directory as its own: the examples change
# into the mailbox installation, and nothing is written beside the program.
include(GNUInstallDirs)
set(WANDR_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/wandrpm)

install(TARGETS wandrpm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/wandrpm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${WANDR_DOCDIR})

# The queue tool and its manual page, where the tool is built.
set(WANDR_QUEUE_TOOL wandrq)
if(TARGET ${WANDR_QUEUE_TOOL})
  install(TARGETS ${WANDR_QUEUE_TOOL} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/man/${WANDR_QUEUE_TOOL}.1)
    install(FILES man/${WANDR_QUEUE_TOOL}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
else()
  set(WANDR_QUEUE_TOOL "")
endif()

# The examples name the installed program, so they are filled in when the
# prefix is final (cmake --install --prefix, or the package's /usr).
set(examples_dir ${CMAKE_CURRENT_BINARY_DIR}/examples)
install(CODE "
  set(WANDR_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/wandrpm\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/examples/wandrpm.cron.in\" \"${examples_dir}/wandrpm.cron\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/examples/wandrpm.service.in\" \"${examples_dir}/wandrpm.service\" @ONLY)
")
install(FILES ${examples_dir}/wandrpm.cron ${examples_dir}/wandrpm.service examples/wandrpm.timer
        DESTINATION ${WANDR_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wandrpm)
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 1.2)
endif()
set(CPACK_PACKAGE_CONTACT "WandrPM maintainers <wandrpm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "readdress the personal messages of a LurmNet mailbox queue")
set(CPACK_PACKAGE_DESCRIPTION "WandrPM moves the personal messages queued for one neighbour box of a\n LurmNet mailbox into the queue for another box, from cron or a timer.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(WANDR_TESTS)
  # The install tree, a run of the installed program, and the package's files.
  set(install_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install-test.sh)
  foreach(mode tree package)
    add_test(NAME install_${mode}
             COMMAND ${install_test} ${mode} ${CMAKE_CURRENT_BINARY_DIR} "${WANDR_QUEUE_TOOL}")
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
