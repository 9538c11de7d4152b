# Every shell script of the project clean under shellcheck (following the
# files they source). Run as: cmake -DSOURCE_DIR=<top> -P shellcheck.cmake
find_program(SHELLCHECK shellcheck)
if(NOT SHELLCHECK)
  message(FATAL_ERROR "shellcheck missing (scripts/install-deps test installs it)")
endif()
file(GLOB files ${SOURCE_DIR}/tests/e2e/*.sh ${SOURCE_DIR}/tests/e2e/*.bash ${SOURCE_DIR}/reliability/*.sh
     ${SOURCE_DIR}/reliability/*.bash ${SOURCE_DIR}/bench/*.sh ${SOURCE_DIR}/scripts/*.bash)
list(APPEND files ${SOURCE_DIR}/test ${SOURCE_DIR}/play ${SOURCE_DIR}/fuzz/run ${SOURCE_DIR}/bench/compare
     ${SOURCE_DIR}/scripts/install-deps ${SOURCE_DIR}/scripts/package-check ${SOURCE_DIR}/debian/tests/render-demo)
foreach(f ${files})
  if(NOT EXISTS ${f})
    list(REMOVE_ITEM files ${f})
  endif()
endforeach()
execute_process(COMMAND ${SHELLCHECK} -x -P SCRIPTDIR ${files} WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  string(SUBSTRING "${out}${err}" 0 6000 shown)
  message(FATAL_ERROR "shellcheck findings:\n${shown}")
endif()
