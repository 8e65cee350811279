// The About box: the maker's logo, the product and its version, the rights
// notice and the part number, from template IDD_ABOUTBOX. OK closes it.
#pragma once

#include "win32/dialog.h"

namespace k4950::win32 {

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};

}  // namespace k4950::win32
