/*
 * Ties the About box to its dialog template, nothing more.
 */
#include "win32/about_dlg.h"

#include "res/resource.h"

namespace k4950::win32 {

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

}  // namespace k4950::win32
