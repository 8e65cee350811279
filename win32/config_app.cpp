#include "win32/config_app.h"

#include "dialog/dialog_logic.h"
#include "win32/config_dlg.h"

namespace k4950::win32 {

CConfigApp theApp;

namespace {

std::string ModuleBaseName(HINSTANCE instance) {
  char path[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameA(instance, path, MAX_PATH);
  return ui::ProgramName(std::string_view(path, length));
}

}  // namespace

int CConfigApp::Run(HINSTANCE instance) {
  m_hInstance = instance;
  // A failed open of a file or a port reaches the program as an error
  // result, never as a box of the system's own.
  ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  m_strAppName = ModuleBaseName(instance);
  InitInstance();
  return 0;
}

BOOL CConfigApp::InitInstance() {
  // The three-dimensional look is the system's own since Windows 95.
  CConfigDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

HWND CConfigApp::MainWindow() const {
  return m_pMainWnd != nullptr ? m_pMainWnd->GetSafeHwnd() : nullptr;
}

}  // namespace k4950::win32

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return k4950::win32::theApp.Run(instance);
}
