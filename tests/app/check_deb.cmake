# Builds the Debian package and checks what it holds: the three programs, the
# desktop entry and the icons under /usr, version ${VERSION}, and the shared
# libraries the programs need among its dependencies.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -P check_deb.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${out}${err}")
endif()
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found '${packages}'")
endif()

set(failures)
macro(fail text)
  list(APPEND failures "${text}")
endmacro()
macro(field name variable)
  execute_process(COMMAND dpkg-deb -f ${packages} ${name} OUTPUT_VARIABLE ${variable}
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endmacro()

field(Package package)
field(Version version)
field(Depends depends)
if(NOT package STREQUAL "k4950-pc-config")
  fail("package name '${package}'")
endif()
if(NOT version STREQUAL "${VERSION}")
  fail("version '${version}', expected '${VERSION}'")
endif()
foreach(library libqt6widgets6 libqt6gui6 libqt6core6 libstdc\\+\\+6 libc6)
  if(NOT depends MATCHES "(^|, )${library}( |,|$)")
    fail("Depends lacks ${library}: '${depends}'")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -c ${packages} OUTPUT_VARIABLE contents)
foreach(file
    ./usr/bin/k4950-pc-config ./usr/bin/k4950 ./usr/bin/k4950-sim
    ./usr/share/applications/k4950-pc-config.desktop
    ./usr/share/icons/hicolor/32x32/apps/k4950-pc-config.png
    ./usr/share/icons/hicolor/256x256/apps/k4950-pc-config.png
    ./usr/share/icons/hicolor/scalable/apps/k4950-pc-config.svg)
  string(REPLACE "+" "\\+" pattern "${file}")
  string(REPLACE "." "\\." pattern "${pattern}")
  if(NOT contents MATCHES " ${pattern}\n")
    fail("the package lacks ${file}")
  endif()
endforeach()

# What was packaged runs.
execute_process(COMMAND dpkg-deb -x ${packages} ${WORK_DIR}/root)
execute_process(COMMAND ${WORK_DIR}/root/usr/bin/k4950 --version RESULT_VARIABLE status
                OUTPUT_VARIABLE printed ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT printed MATCHES "1\\.0\\.0\\.1")
  fail("the packaged k4950 --version gave ${status}: ${printed}${err}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${packages}:\n  ${text}")
endif()
message(STATUS "${packages}: ${package} ${version}; Depends: ${depends}")
