// The application object. The program is one modal dialog: start-up runs the
// main dialog until it is cancelled, and then the program ends. It takes no
// arguments, keeps no settings and writes nothing anywhere; several copies
// may run at once (a port that one holds is refused to the others).
#pragma once

#include <QString>

#include "ui/dialog_shell.h"

class CConfigApp {
 public:
  CConfigApp() = default;
  virtual ~CConfigApp() = default;

  CConfigApp(const CConfigApp&) = delete;
  CConfigApp& operator=(const CConfigApp&) = delete;

  // Sets up the toolkit from the program's own name alone, so that no
  // argument can change how the program starts, then runs InitInstance.
  // Returns the process's exit status.
  int Run(int argc, char** argv);

 protected:
  // Runs the main dialog modally until it is cancelled. Always false: there
  // is nothing to run after the dialog.
  virtual bool InitInstance();
};

// The one application object.
extern CConfigApp theApp;

// What the shell hands its main dialog: the program's icon, the About box and
// the help.
k4950::ui::DialogShell MainDialogShell();

// main(): theApp.Run(argc, argv).
int RunConfigApp(int argc, char** argv);
