# The include rules between the layers, checked over every source file. The
# build already keeps each layer from finding the headers above or beside it
# (src/CMakeLists.txt: one include root per library); this scan checks what
# the compiler cannot see:
#  - no quoted path climbs with "..": the compiler resolves a quoted path
#    from the including file's own folder first, where every layer is in reach;
#  - no project header in angle brackets (the same search, by another door);
#  - only the host ends use the operating system's own headers (POSIX, SDL,
#    zlib, terminfo, the sound server): the stand-in and the program stay
#    portable to a host without them.
# And, as before, by the paths named:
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

# The system's headers that belong to the host ends alone.
set(host_only_headers "^(unistd|fcntl|termios|poll|dlfcn|pthread|signal|dirent|term|curses|ncurses|zlib|SDL|SDL2/.*|sys/.*|pulse/.*|emscripten.*)[.]h$")

function(check_file file layer)
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
  file(STRINGS "${file}" angled REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS angled)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" header "${line}")
    set(bad "")
    if(header MATCHES "^(pc|app|module|player|screen|sound)/")
      set(bad "a project header in angle brackets")
    elseif(NOT layer STREQUAL "host" AND header MATCHES "${host_only_headers}")
      set(bad "a system header only the host ends may use")
    endif()
    if(bad)
      set(violations "${violations}\n  src/${rel}: ${bad}: <${header}>")
    endif()
  endforeach()
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    set(bad "")
    if(header MATCHES "(^|/)[.][.](/|$)")
      set(bad "a path that climbs out with \"..\"")
    elseif(layer STREQUAL "program")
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
      set(violations "${violations}\n  src/${rel}: ${bad}: \"${header}\"")
    endif()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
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
