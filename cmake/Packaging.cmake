# Installation of the programs, the Debian packages and the Windows
# installer. Included last from the top-level CMakeLists.txt, once every
# program's target exists.
#
#   cmake --install build --prefix /some/where
#   (cd build && cpack -G DEB)
#   (cd build-win32 && cpack)        the Windows installer and the portable zip
#
# Two Debian packages, one per install component: k4950-pc-config (the
# dialog, the command line and what the desktop and the shell know of them;
# the default component, see the top-level CMakeLists.txt) and k4950-sim (the
# simulator). The files they carry besides the programs are in packaging/.
#
# On Windows the installation is one folder with the two programs,
# "K4950 PC Config.exe" and k4950.exe; the simulator is a tool for Linux and
# is not built there.
include(GNUInstallDirs)

set(K4950_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(k4950_main_component k4950-pc-config)
set(k4950_sim_component k4950-sim)

if(TARGET k4950-sim)
  install(TARGETS k4950-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT ${k4950_sim_component})
endif()

# Manual pages are installed compressed (gzip -9n: no name or time stamp in
# the header, so that the same page always gives the same bytes).
set(k4950_compressed_files)
function(k4950_install_manual_page name component)
  set(source ${K4950_PACKAGING_DIR}/man/${name}.1)
  set(page ${CMAKE_BINARY_DIR}/packaging/man/${name}.1)
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${page}
                     COMMAND ${GZIP_PROGRAM} -9nf ${page}
                     DEPENDS ${source}
                     COMMENT "Compressing the manual page ${name}(1)")
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(k4950_compressed_files ${k4950_compressed_files} ${page}.gz PARENT_SCOPE)
endfunction()

# Each package's /usr/share/doc/<package>: the copyright notice and the
# changelog, compressed as Debian wants it.
function(k4950_install_package_documents package)
  set(changelog ${CMAKE_BINARY_DIR}/packaging/doc/${package}/changelog)
  add_custom_command(OUTPUT ${changelog}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${K4950_PACKAGING_DIR}/debian/changelog
                             ${changelog}
                     COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
                     DEPENDS ${K4950_PACKAGING_DIR}/debian/changelog
                     COMMENT "Compressing the changelog of ${package}")
  install(FILES ${K4950_PACKAGING_DIR}/debian/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
  set(k4950_compressed_files ${k4950_compressed_files} ${changelog}.gz PARENT_SCOPE)
endfunction()

# The rest is for a Linux system: manual pages, bash completion, the backup
# file's MIME type, the AppStream entry and each package's documentation.
if(NOT WIN32)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  k4950_install_manual_page(k4950 ${k4950_main_component})
  install(FILES ${K4950_PACKAGING_DIR}/completion/k4950
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          COMPONENT ${k4950_main_component})
  k4950_install_package_documents(${k4950_main_component})
  if(TARGET k4950-pc-config)
    k4950_install_manual_page(k4950-pc-config ${k4950_main_component})
    install(FILES ${K4950_PACKAGING_DIR}/desktop/k4950-pc-config.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
            COMPONENT ${k4950_main_component})
    install(FILES ${K4950_PACKAGING_DIR}/desktop/invalid.tarn.k4950_pc_config.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo
            COMPONENT ${k4950_main_component})
  endif()
  if(TARGET k4950-sim)
    k4950_install_manual_page(k4950-sim ${k4950_sim_component})
    k4950_install_package_documents(${k4950_sim_component})
  endif()
  add_custom_target(k4950-packaged-documents ALL DEPENDS ${k4950_compressed_files})
endif()

# On Windows the installer and the zip instead (cmake/WindowsInstaller.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
  return()
endif()

# The Debian packages.
set(CPACK_PACKAGE_NAME k4950-pc-config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarn Instruments")
set(CPACK_PACKAGE_CONTACT "Tarn Instruments <support@tarn.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${k4950_main_component})
if(TARGET k4950-sim)
  list(APPEND CPACK_COMPONENTS_ALL ${k4950_sim_component})
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE k4950-pc-config)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (Qt, the C++ runtime) become each package's
# dependencies, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Each package's summary is the first line of its description; the lines
# after it are the long description, wrapped as they stand. (No
# CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it above both.)
set(CPACK_DEBIAN_K4950-PC-CONFIG_PACKAGE_NAME k4950-pc-config)
# CPack writes these values into its own configuration file unescaped: a
# double quote in them is given as \\\" so that it survives that file.
string(CONCAT CPACK_DEBIAN_K4950-PC-CONFIG_DESCRIPTION
  "back up and restore a K4950 instrument's configuration\n"
  "K4950 PC Config copies the complete configuration of a K4950 instrument over\n"
  "a serial cable into a .k4950 backup file, byte for byte, and sends such a\n"
  "backup back into the instrument. An upload never harms an earlier backup,\n"
  "and a download sends only a whole backup.\n"
  "\n"
  "The package holds the desktop dialog, k4950-pc-config, and the command line,\n"
  "k4950, for terminals and scripts; \\\"k4950 ports\\\" shows which serial device\n"
  "each of the port names COM1 to COM256 stands for. The instrument must be in\n"
  "its PC Configuration Backup Mode; opening a serial port needs membership of\n"
  "the dialout group.")
set(CPACK_DEBIAN_K4950-PC-CONFIG_PACKAGE_SUGGESTS k4950-sim)

set(CPACK_DEBIAN_K4950-SIM_PACKAGE_NAME k4950-sim)
string(CONCAT CPACK_DEBIAN_K4950-SIM_DESCRIPTION
  "K4950 instrument simulator for K4950 PC Config\n"
  "k4950-sim behaves as a K4950 instrument in its configuration backup mode on\n"
  "a pseudo-terminal: it answers an upload with a configuration and keeps what\n"
  "a download sends. It can register itself as one of the names COM1 to COM256,\n"
  "so that the dialog and the command line of the k4950-pc-config package can\n"
  "be tried without an instrument, and it can misbehave as faulty cables and\n"
  "instruments do, for tests.")

include(CPack)
