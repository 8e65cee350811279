# Builds the Debian packages and checks what they hold: k4950-pc-config with
# the dialog, the command line, the desktop entry, the icons, their manual
# pages, the bash completion, the MIME type and the AppStream entry, and
# k4950-sim with the simulator and its manual page; each version ${VERSION},
# with a Section, its copyright and changelog, and the shared libraries its
# programs need among its dependencies. Lintian finds no error and no
# warning in them (its whole report is printed).
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... [-DLINTIAN=...] -P check_deb.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${out}${err}")
endif()
file(GLOB debs ${WORK_DIR}/*.deb)
list(SORT debs)
set(expected_debs ${WORK_DIR}/k4950-pc-config_${VERSION}_amd64.deb
                  ${WORK_DIR}/k4950-sim_${VERSION}_amd64.deb)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "_amd64.deb" "_${architecture}.deb" expected_debs "${expected_debs}")
if(NOT debs STREQUAL expected_debs)
  message(FATAL_ERROR "expected '${expected_debs}', found '${debs}'")
endif()

set(failures)
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# check_package(PACKAGE FILE... [WITHOUT FILE...] [DEPENDS LIBRARY...] [INDEPENDENT_OF LIBRARY...])
function(check_package package)
  cmake_parse_arguments(ARG "" "" "WITHOUT;DEPENDS;INDEPENDENT_OF" ${ARGN})
  set(deb ${WORK_DIR}/${package}_${VERSION}_${architecture}.deb)
  set(problems)
  foreach(name Package Version Section Description Depends)
    execute_process(COMMAND dpkg-deb -f ${deb} ${name} OUTPUT_VARIABLE ${name}
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  if(NOT Package STREQUAL package)
    list(APPEND problems "package name '${Package}'")
  endif()
  if(NOT Version STREQUAL VERSION)
    list(APPEND problems "version '${Version}', expected '${VERSION}'")
  endif()
  if(NOT Section STREQUAL "electronics")
    list(APPEND problems "section '${Section}'")
  endif()
  # A summary, then a long description that says what the tool does.
  string(FIND "${Description}" "\n" summary_end)
  string(LENGTH "${Description}" description_length)
  if(summary_end LESS 20 OR description_length LESS 300)
    list(APPEND problems "description too short: '${Description}'")
  endif()
  # As written: a double quote that reaches CPack unescaped comes out as a
  # list separator (";k4950;ports;").
  if(Description MATCHES "; ;|;[^ \n]")
    list(APPEND problems "description mangled: '${Description}'")
  endif()
  foreach(library ${ARG_DEPENDS})
    if(NOT Depends MATCHES "(^|, )${library}( |,|$)")
      list(APPEND problems "Depends lacks ${library}: '${Depends}'")
    endif()
  endforeach()
  foreach(library ${ARG_INDEPENDENT_OF})
    if(Depends MATCHES "(^|, )${library}")
      list(APPEND problems "Depends has ${library}: '${Depends}'")
    endif()
  endforeach()

  execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE contents)
  set(files ${ARG_UNPARSED_ARGUMENTS} ./usr/share/doc/${package}/copyright
            ./usr/share/doc/${package}/changelog.gz)
  foreach(file ${files} ${ARG_WITHOUT})
    string(REPLACE "+" "\\+" pattern "${file}")
    string(REPLACE "." "\\." pattern "${pattern}")
    if(file IN_LIST ARG_WITHOUT)
      if(contents MATCHES " ${pattern}\n")
        list(APPEND problems "the package holds ${file}")
      endif()
    elseif(NOT contents MATCHES " ${pattern}\n")
      list(APPEND problems "the package lacks ${file}")
    endif()
  endforeach()

  # The documents, as a reader of /usr/share/doc finds them: a copyright
  # file in the machine-readable format, and a changelog whose latest entry
  # is this version.
  set(root ${WORK_DIR}/root-${package})
  execute_process(COMMAND dpkg-deb -x ${deb} ${root})
  set(doc ${root}/usr/share/doc/${package})
  if(EXISTS ${doc}/copyright)
    file(STRINGS ${doc}/copyright format LIMIT_COUNT 1)
    if(NOT format STREQUAL "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
      list(APPEND problems "copyright starts with '${format}'")
    endif()
  endif()
  if(EXISTS ${doc}/changelog.gz)
    execute_process(COMMAND gzip -dc ${doc}/changelog.gz OUTPUT_FILE ${WORK_DIR}/${package}.changelog)
    execute_process(COMMAND dpkg-parsechangelog -l ${WORK_DIR}/${package}.changelog -S Version
                    OUTPUT_VARIABLE logged ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT logged STREQUAL VERSION)
      list(APPEND problems "the changelog's latest entry is '${logged}' ${err}")
    endif()
  endif()
  set(failures ${failures} ${problems} PARENT_SCOPE)
  message(STATUS "${package} ${Version}, Section ${Section}, Depends: ${Depends}")
endfunction()

check_package(k4950-pc-config
  ./usr/bin/k4950-pc-config ./usr/bin/k4950
  ./usr/share/applications/k4950-pc-config.desktop
  ./usr/share/icons/hicolor/32x32/apps/k4950-pc-config.png
  ./usr/share/icons/hicolor/256x256/apps/k4950-pc-config.png
  ./usr/share/icons/hicolor/scalable/apps/k4950-pc-config.svg
  ./usr/share/man/man1/k4950.1.gz ./usr/share/man/man1/k4950-pc-config.1.gz
  ./usr/share/bash-completion/completions/k4950
  ./usr/share/mime/packages/k4950-pc-config.xml
  ./usr/share/metainfo/invalid.tarn.k4950_pc_config.metainfo.xml
  WITHOUT ./usr/bin/k4950-sim ./usr/share/man/man1/k4950-sim.1.gz
  DEPENDS libqt6widgets6 libqt6gui6 libqt6core6 libstdc\\+\\+6 libc6)
# The simulator needs no Qt.
check_package(k4950-sim ./usr/bin/k4950-sim ./usr/share/man/man1/k4950-sim.1.gz
  WITHOUT ./usr/bin/k4950 ./usr/bin/k4950-pc-config
  DEPENDS libstdc\\+\\+6 libc6
  INDEPENDENT_OF libqt6)

# What was packaged runs, and tells the version the packages carry.
set(root ${WORK_DIR}/root-k4950-pc-config)
execute_process(COMMAND ${root}/usr/bin/k4950 --version RESULT_VARIABLE status
                OUTPUT_VARIABLE printed ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT printed STREQUAL "k4950 ${VERSION}\n")
  fail("the packaged k4950 --version gave ${status}: ${printed}${err}")
endif()
execute_process(COMMAND ${WORK_DIR}/root-k4950-sim/usr/bin/k4950-sim --help RESULT_VARIABLE status
                OUTPUT_VARIABLE printed ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT printed MATCHES "--register")
  fail("the packaged k4950-sim --help gave ${status}: ${printed}${err}")
endif()
file(READ ${root}/usr/share/metainfo/invalid.tarn.k4950_pc_config.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"${VERSION}\"")
  fail("the AppStream entry's latest release is not ${VERSION}")
endif()

# Lintian, as Debian checks a package: every tag is printed; an error or a
# warning fails. (As root it says that it would rather not run as root.)
if(NOT LINTIAN)
  fail("lintian is not installed (scripts/setup installs it)")
else()
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-info --tag-display-limit 0
                          ${debs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE err)
  message(STATUS "lintian (${status}):\n${report}${err}")
  if(NOT status EQUAL 0)
    fail("lintian reports errors or warnings (status ${status}):\n${report}${err}")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${debs}:\n  ${text}")
endif()
message(STATUS "${debs}: complete")
