# Runs PROGRAM with --version and -V: each prints exactly the line EXPECTED and exits 0.
foreach(option --version -V)
  execute_process(COMMAND ${PROGRAM} ${option} RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT code EQUAL 0 OR NOT out STREQUAL "${EXPECTED}\n")
    message(FATAL_ERROR "${PROGRAM} ${option}: exit code ${code}, output '${out}' (error stream "
                        "'${err}'), expected '${EXPECTED}' and 0")
  endif()
endforeach()
