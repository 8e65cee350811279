# Installs the build into a fresh prefix and checks that it is laid out as a
# Linux desktop expects: the three programs in bin/, the desktop entry in
# share/applications, the icon in the hicolor theme, and nothing else of
# ours (no libraries, headers or tests).
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

set(programs k4950-pc-config k4950 k4950-sim)
set(icons)
foreach(size 16 32 48 64 128 256)
  list(APPEND icons share/icons/hicolor/${size}x${size}/apps/k4950-pc-config.png)
endforeach()
list(APPEND icons share/icons/hicolor/scalable/apps/k4950-pc-config.svg)

set(failures)
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# bin/ holds the three programs, runnable, and nothing else.
file(GLOB installed_programs RELATIVE ${prefix}/bin ${prefix}/bin/*)
list(SORT installed_programs)
set(expected_programs ${programs})
list(SORT expected_programs)
if(NOT installed_programs STREQUAL expected_programs)
  fail("bin/ holds '${installed_programs}', expected '${expected_programs}'")
endif()
foreach(program ${programs})
  execute_process(COMMAND test -x ${prefix}/bin/${program} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("bin/${program} is not an executable file")
  endif()
endforeach()

# The desktop entry names a program and an icon that were installed.
set(entry ${prefix}/share/applications/k4950-pc-config.desktop)
if(NOT EXISTS ${entry})
  fail("no share/applications/k4950-pc-config.desktop")
else()
  file(STRINGS ${entry} exec_line REGEX "^Exec=")
  file(STRINGS ${entry} icon_line REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec_line}")
  string(REGEX REPLACE "^Icon=" "" icon "${icon_line}")
  if(NOT EXISTS ${prefix}/bin/${exec})
    fail("the desktop entry runs '${exec}', which is not in bin/")
  endif()
  if(NOT icon STREQUAL "k4950-pc-config")
    fail("the desktop entry's icon is '${icon}'")
  endif()
endif()
foreach(icon ${icons})
  if(NOT EXISTS ${prefix}/${icon})
    fail("no ${icon}")
  endif()
endforeach()
file(GLOB_RECURSE theme_files RELATIVE ${prefix} ${prefix}/share/icons/*)
foreach(file ${theme_files})
  if(NOT file IN_LIST icons)
    fail("unexpected ${file}")
  endif()
endforeach()

# Nothing for developers: no libraries, headers or CMake packages.
foreach(folder lib lib64 include)
  if(EXISTS ${prefix}/${folder})
    file(GLOB_RECURSE stray RELATIVE ${prefix} ${prefix}/${folder}/*)
    fail("installed ${stray}")
  endif()
endforeach()

# The installed command line runs and tells its version.
execute_process(COMMAND ${prefix}/bin/k4950 --version RESULT_VARIABLE status
                OUTPUT_VARIABLE version ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT version MATCHES "1\\.0\\.0\\.1")
  fail("bin/k4950 --version gave ${status}: ${version}${err}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "install layout under ${prefix}:\n  ${text}")
endif()
message(STATUS "install layout under ${prefix} is complete")
