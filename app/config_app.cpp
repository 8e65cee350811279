#include "app/config_app.h"

#include <QApplication>
#include <QSettings>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "app/help.h"
#include "ui/config_dialog.h"
#include "ui/message_boxes.h"

CConfigApp theApp;

// Qt's own widgets keep state through QSettings: the file chooser writes its
// history and last folder to QtProject.conf in the user's configuration when
// it closes. The program keeps nothing, so the user's settings point at a
// place that cannot hold a file: nothing is read, and writing fails quietly.
static void KeepNoSettings() {
  const QString nowhere = QStringLiteral("/dev/null");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

int CConfigApp::Run(int argc, char** argv) {
  // Qt would read its own options (-platform, -style, -reverse, ...) from the
  // arguments and could even refuse to start on one; the program takes none.
  static char fallbackName[] = "k4950-pc-config";
  char* toolkitArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, toolkitArgv);

  QCoreApplication::setApplicationName(k4950::ui::ApplicationCaption());
  QCoreApplication::setApplicationVersion(QStringLiteral(K4950_VERSION));
  // Lets the desktop match the windows to the installed entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("k4950-pc-config"));
  QApplication::setWindowIcon(MainFrameIcon());
  KeepNoSettings();

  InitInstance();
  return 0;
}

bool CConfigApp::InitInstance() {
  // A local object: the dialog, and with it the state of any transfer, lives
  // exactly as long as its modal run. Its destructor ends a transfer that is
  // still running, quietly, before the program goes on to end.
  CConfigDlg dlg(MainDialogShell());
  dlg.exec();
  return false;
}

k4950::ui::DialogShell MainDialogShell() {
  return {MainFrameIcon(),
          [](QWidget* parent) {
            CAboutDlg dlgAbout(parent);
            dlgAbout.exec();
          },
          ShowHelpText};
}

int RunConfigApp(int argc, char** argv) { return theApp.Run(argc, argv); }
