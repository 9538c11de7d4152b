# Every C++ file laid out as .clang-format says, so that the file describes
# the code as it is. Run as: cmake -DSOURCE_DIR=<top> -DCLANG_FORMAT=<tool> -P format.cmake
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
     ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/tools/*.h)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} RESULT_VARIABLE status ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  string(SUBSTRING "${out}" 0 3000 shown)
  message(FATAL_ERROR "Not laid out as .clang-format says (run clang-format -i on them):\n${shown}")
endif()
