// The application object: start-up records the module and its name, runs
// the main dialog modally, and ends the program when the dialog has closed.
#pragma once

#include <string>

#include "win32/win32_api.h"

namespace k4950::win32 {

class CDialog;

class CConfigApp {
 public:
  // The entry point's part: records the instance, keeps the system's own
  // error boxes away, derives the application name, calls InitInstance.
  int Run(HINSTANCE instance);

  // Runs the main dialog; always FALSE, so no message loop follows.
  BOOL InitInstance();

  // The main dialog's window while it runs, or null.
  HWND MainWindow() const;

  HINSTANCE m_hInstance = nullptr;
  // The executable's file name without its extension: the caption of every
  // string-table message box.
  std::string m_strAppName;
  CDialog* m_pMainWnd = nullptr;
};

extern CConfigApp theApp;

}  // namespace k4950::win32
