# The Windows installer (NSIS, built on Linux with Debian's makensis) and the
# portable zip, both with the two programs the Windows build installs:
#
#   (cd build-win32 && cpack)
#   -> k4950-pc-config-1.0.0.1-win32.exe, k4950-pc-config-1.0.0.1-win32.zip
#
# The installer puts "K4950 PC Config.exe" and k4950.exe into
# Program Files\K4950 PC Config, a shortcut with the program's icon into the
# Start menu's "K4950 PC Config" folder, and an entry into Add/Remove
# Programs with the version, the publisher and the version resource's legal
# entries (NoModify and NoRepair as the DWORDs Windows reads). Its options
# page offers k4950.exe on the PATH, for all users or the current user
# (cmake/nsis/k4950_path.nsh; taken off again on uninstall), and a desktop
# shortcut; its finish page a "Run K4950 PC Config" box. "/S" installs and
# uninstalls silently, with neither option; "/D=C:\Some\Folder" (last,
# unquoted) chooses the folder. Installing over an earlier version removes it
# first.
#
# Included from cmake/Packaging.cmake on Windows, in place of the Debian
# packages.

# The legal entries as the version resource states them (res/about_texts.h),
# written once.
file(STRINGS ${PROJECT_SOURCE_DIR}/res/about_texts.h k4950_legal_lines REGEX "^#define K4950_LEGAL_")
foreach(line ${k4950_legal_lines})
  if(line MATCHES "^#define (K4950_LEGAL_[A-Z]+) \"([^\"]*)\"$")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT K4950_LEGAL_COPYRIGHT OR NOT K4950_LEGAL_TRADEMARKS)
  message(FATAL_ERROR "res/about_texts.h: no K4950_LEGAL_COPYRIGHT or K4950_LEGAL_TRADEMARKS")
endif()

set(k4950_product "K4950 PC Config")
set(k4950_program "${k4950_product}.exe")

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME k4950-pc-config)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarn Instruments")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Back up and restore a K4950 instrument's configuration")
set(CPACK_STRIP_FILES ON)

# The folder under Program Files, and the name of the uninstall entry and of
# the Start menu folder.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${k4950_product}")
set(CPACK_NSIS_PACKAGE_NAME "${k4950_product}")
set(CPACK_NSIS_DISPLAY_NAME "${k4950_product}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "${k4950_program}")
set(CPACK_NSIS_CONTACT "support@tarn.invalid")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/res/mainframe.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/res/mainframe.ico)
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The options page, with our own texts (cmake/nsis/NSIS.InstallOptions.ini.in).
# The template's own PATH code adds a "bin" folder that this installation
# does not have (and could replace a Path too long for it with its own
# entry): finding no such folder it does nothing, and k4950_path.nsh does the
# work.
set(CPACK_NSIS_MODIFY_PATH ON)
list(PREPEND CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
# The finish page's box starts the program from where it was installed.
string(CONCAT CPACK_NSIS_INSTALLER_MUI_FINISHPAGE_RUN_CODE
  "!define MUI_FINISHPAGE_RUN '$INSTDIR\\${k4950_program}'\n"
  "!define MUI_FINISHPAGE_RUN_TEXT 'Run ${k4950_product}'")

# The installer's own version resource.
string(CONCAT CPACK_NSIS_DEFINES
  "VIProductVersion '${PROJECT_VERSION}'\n"
  "VIAddVersionKey /LANG=1033 'ProductName' '${k4950_product}'\n"
  "VIAddVersionKey /LANG=1033 'CompanyName' '${CPACK_PACKAGE_VENDOR}'\n"
  "VIAddVersionKey /LANG=1033 'FileDescription' '${k4950_product} Setup'\n"
  "VIAddVersionKey /LANG=1033 'FileVersion' '${PROJECT_VERSION}'\n"
  "VIAddVersionKey /LANG=1033 'ProductVersion' '${PROJECT_VERSION}'\n"
  "VIAddVersionKey /LANG=1033 'LegalCopyright' '${K4950_LEGAL_COPYRIGHT}'\n"
  "VIAddVersionKey /LANG=1033 'LegalTrademarks' '${K4950_LEGAL_TRADEMARKS}'\n"
  # Our own name at the foot of every page, in place of NSIS's (CPack's own
  # setting for it asks for a trim that makensis has only on Windows).
  "BrandingText '${k4950_product} ${PROJECT_VERSION}, ${CPACK_PACKAGE_VENDOR}'\n"
  "!define K4950_UNINSTALL_KEY 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_DIRECTORY}'\n"
  "!include '${CMAKE_CURRENT_LIST_DIR}/nsis/k4950_path.nsh'")

# The shortcut names the program's file for its icon (the first in it).
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\${k4950_product}.lnk' '$INSTDIR\\\\${k4950_program}' '' '$INSTDIR\\\\${k4950_program}' 0")
# The uninstaller runs these lines with the Start menu folder in $MUI_TEMP,
# after it has removed the product's own key under the publisher's: the
# publisher's key goes too when nothing else is left in it.
string(CONCAT CPACK_NSIS_DELETE_ICONS_EXTRA
  "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\${k4950_product}.lnk'\n"
  "DeleteRegKey /ifempty SHCTX 'Software\\\\${CPACK_PACKAGE_VENDOR}'")

# The legal entries beside the standard ones in the uninstall entry, which
# the uninstaller removes whole.
set(k4950_uninstall_key
    "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\${CPACK_PACKAGE_INSTALL_DIRECTORY}")
string(CONCAT CPACK_NSIS_EXTRA_INSTALL_COMMANDS
  "WriteRegStr SHCTX '${k4950_uninstall_key}' 'LegalCopyright' '${K4950_LEGAL_COPYRIGHT}'\n"
  "WriteRegStr SHCTX '${k4950_uninstall_key}' 'LegalTrademarks' '${K4950_LEGAL_TRADEMARKS}'\n"
  "WriteRegStr SHCTX '${k4950_uninstall_key}' 'Comments' '${K4950_LEGAL_COPYRIGHT}. ${K4950_LEGAL_TRADEMARKS}.'\n"
  "WriteRegStr SHCTX '${k4950_uninstall_key}' 'InstallLocation' '$INSTDIR'\n"
  "IntFmt $R9 '%c' 34\n"  # a double quote, which these lines cannot hold as it is
  "WriteRegStr SHCTX '${k4950_uninstall_key}' 'QuietUninstallString' '$R9$INSTDIR\\\\Uninstall.exe$R9 /S'\n"
  # Windows reads these as DWORDs; the template writes them as strings.
  "WriteRegDWORD SHCTX '${k4950_uninstall_key}' 'NoModify' 1\n"
  "WriteRegDWORD SHCTX '${k4950_uninstall_key}' 'NoRepair' 1\n"
  # The options as the page left them (the template reads them only when it
  # makes Start menu shortcuts), the desktop's kept in the entry for the
  # uninstaller.
  "!insertmacro MUI_INSTALLOPTIONS_READ $DO_NOT_ADD_TO_PATH 'NSIS.InstallOptions.ini' 'Field 2' 'State'\n"
  "!insertmacro MUI_INSTALLOPTIONS_READ $ADD_TO_PATH_ALL_USERS 'NSIS.InstallOptions.ini' 'Field 3' 'State'\n"
  "!insertmacro MUI_INSTALLOPTIONS_READ $INSTALL_DESKTOP 'NSIS.InstallOptions.ini' 'Field 5' 'State'\n"
  "WriteRegStr SHCTX '${k4950_uninstall_key}' 'InstallToDesktop' '$INSTALL_DESKTOP'\n"
  "Call K4950AddToPath\n"
  "StrCmp '$INSTALL_DESKTOP' '1' 0 +2\n"
  "CreateShortCut '$DESKTOP\\\\${k4950_product}.lnk' '$INSTDIR\\\\${k4950_program}' '' '$INSTDIR\\\\${k4950_program}' 0")
# The uninstaller runs these with the options read back from the entry,
# before it removes the files.
string(CONCAT CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "Call un.K4950RemoveFromPath\n"
  "StrCmp '$INSTALL_DESKTOP' '1' 0 +2\n"
  "Delete '$DESKTOP\\\\${k4950_product}.lnk'")

include(CPack)
