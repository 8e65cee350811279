# Installation of the three programs and the Debian package. Included last
# from the top-level CMakeLists.txt, once every program's target exists.
#
#   cmake --install build --prefix /some/where
#   (cd build && cpack -G DEB)
include(GNUInstallDirs)

# The command line installs itself (cli/); the simulator does not.
if(TARGET k4950-sim)
  install(TARGETS k4950-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME k4950-pc-config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarn Instruments")
set(CPACK_PACKAGE_CONTACT "Tarn Instruments <support@tarn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Back up and restore a K4950 instrument's configuration over a serial cable")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop dialog (k4950-pc-config) and a command line (k4950) that copy the complete "
    "configuration of a K4950 instrument into a .k4950 backup file and send it back, and an "
    "instrument simulator (k4950-sim) on a pseudo-terminal for trying them without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (Qt, the C++ runtime) become the package's
# dependencies, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
