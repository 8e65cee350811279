# Installs the build into a fresh prefix and checks that it is laid out as a
# Linux desktop expects: the three programs in bin/, the desktop entry in
# share/applications, the icon in the hicolor theme, the manual pages, the
# bash completion, the backup file's MIME type, the AppStream entry and each
# package's copyright and changelog, and nothing else of ours (no libraries,
# headers or tests).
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

set(mime_package share/mime/packages/k4950-pc-config.xml)
set(metainfo share/metainfo/invalid.tarn.k4950_pc_config.metainfo.xml)
set(shared_files
    share/applications/k4950-pc-config.desktop
    ${icons}
    share/man/man1/k4950.1.gz share/man/man1/k4950-pc-config.1.gz share/man/man1/k4950-sim.1.gz
    share/bash-completion/completions/k4950
    ${mime_package}
    ${metainfo})
foreach(package k4950-pc-config k4950-sim)
  list(APPEND shared_files share/doc/${package}/copyright share/doc/${package}/changelog.gz)
endforeach()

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

# share/ holds exactly the files above.
file(GLOB_RECURSE installed_shared RELATIVE ${prefix} ${prefix}/share/*)
foreach(file ${installed_shared})
  if(NOT file IN_LIST shared_files)
    fail("unexpected ${file}")
  endif()
endforeach()
foreach(file ${shared_files})
  if(NOT EXISTS ${prefix}/${file})
    fail("no ${file}")
  endif()
endforeach()

# Compressed files carry no name and no time stamp (gzip -n), so that the
# same source always gives the same package.
foreach(file ${shared_files})
  if(file MATCHES "\\.gz$" AND EXISTS ${prefix}/${file})
    file(READ ${prefix}/${file} header LIMIT 8 HEX)
    string(SUBSTRING "${header}" 6 2 flags)
    string(SUBSTRING "${header}" 8 8 mtime)
    math(EXPR has_name "0x${flags} & 0x08")
    if(NOT header MATCHES "^1f8b08" OR NOT has_name EQUAL 0 OR NOT mtime STREQUAL "00000000")
      fail("${file} is not compressed as gzip -n does (header ${header})")
    endif()
  endif()
endforeach()

# The MIME type, as the desktop's database takes it: *.k4950 is a backup.
find_program(UPDATE_MIME_DATABASE update-mime-database)
if(UPDATE_MIME_DATABASE AND EXISTS ${prefix}/${mime_package})
  # (The prefix among the data folders, or it warns that desktops would not
  # look there.)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${prefix}/share
                          ${UPDATE_MIME_DATABASE} ${prefix}/share/mime
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(STRINGS ${prefix}/share/mime/globs2 globs REGEX "application/x-k4950-backup")
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "" OR NOT globs MATCHES ":application/x-k4950-backup:\\*\\.k4950$")
    fail("update-mime-database gave ${status} [${out}${err}], globs: '${globs}'")
  endif()
  if(NOT EXISTS ${prefix}/share/mime/application/x-k4950-backup.xml)
    fail("the MIME database has no application/x-k4950-backup")
  endif()
else()
  message(STATUS "no update-mime-database: the MIME type is not checked")
endif()

# The AppStream entry, as software centres' validator sees it, names the
# desktop entry that was installed.
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI AND EXISTS ${prefix}/${metainfo})
  execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --no-color ${prefix}/${metainfo}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    fail("appstreamcli validate gave ${status}:\n${out}${err}")
  endif()
  message(STATUS "appstreamcli validate: ${out}")
else()
  message(STATUS "no appstreamcli: the AppStream entry is not validated")
endif()
if(EXISTS ${prefix}/${metainfo})
  file(READ ${prefix}/${metainfo} metainfo_text)
  if(NOT metainfo_text MATCHES "<launchable type=\"desktop-id\">k4950-pc-config.desktop</launchable>")
    fail("the AppStream entry does not launch k4950-pc-config.desktop")
  endif()
endif()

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
