# The include rules between the layers, checked over every source file:
#  - the program (src/app, module, player, screen, sound) includes only the
#    stand-in PC's public headers (src/pc/*.h), never its private headers
#    (src/pc/private/) or its host ends (src/pc/host/);
#  - the stand-in PC (src/pc, src/pc/private) includes no program header;
#  - the host ends (src/pc/host) include only host headers.
# Run as: cmake -DSOURCE_DIR=<top>/src -P layering.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not given")
endif()
set(program_dirs app module player screen sound)
set(violations "")

function(check_file file layer)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    set(bad "")
    if(layer STREQUAL "program")
      if(header MATCHES "^pc/(private|host)/")
        set(bad "a program file includes the stand-in's own header")
      endif()
    elseif(layer STREQUAL "pc")
      if(header MATCHES "^(app|module|player|screen|sound)/")
        set(bad "a stand-in file includes a program header")
      endif()
    elseif(layer STREQUAL "host")
      if(NOT header MATCHES "^pc/host/")
        set(bad "a host end includes a header from above it")
      endif()
    endif()
    if(bad)
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
      set(violations "${violations}\n  src/${rel}: ${bad}: \"${header}\"" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

foreach(dir IN LISTS program_dirs)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
  foreach(f IN LISTS files)
    check_file("${f}" program)
  endforeach()
endforeach()
file(GLOB pc_files "${SOURCE_DIR}/pc/*.cpp" "${SOURCE_DIR}/pc/*.h" "${SOURCE_DIR}/pc/private/*.h"
     "${SOURCE_DIR}/pc/private/*.cpp")
foreach(f IN LISTS pc_files)
  check_file("${f}" pc)
endforeach()
file(GLOB_RECURSE host_files "${SOURCE_DIR}/pc/host/*.cpp" "${SOURCE_DIR}/pc/host/*.h")
foreach(f IN LISTS host_files)
  check_file("${f}" host)
endforeach()

if(violations)
  message(FATAL_ERROR "Include rules broken:${violations}")
endif()
message(STATUS "Include rules hold")
