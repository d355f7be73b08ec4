# Run by cpack on the staged files, before it splits off the debug symbols:
# the programs lose their .comment section (the compilers' version strings),
# which nothing reads at run time.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${CPACK_OBJCOPY_EXECUTABLE}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack: objcopy --remove-section=.comment ${program} failed")
  endif()
endforeach()
