/*
 * Asks whether to stop a running download, and reports the answer as DoModal's result. The owner
 * may call Withdraw while that modal loop runs.
 */
#include "win32/close_question_dlg.h"

#include <array>

#include "res/resource.h"
#include "win32/config_app.h"

namespace k4950::win32 {

CCloseQuestionDlg::CCloseQuestionDlg(HWND owner) : CDialog(IDD_CLOSE_DURING_DOWNLOAD, owner) {}

std::span<const CDialog::MessageMapEntry> CCloseQuestionDlg::GetMessageMap() const {
  static const std::array<MessageMapEntry, 1> kMap = {
      MapCommand(BN_CLICKED, IDABORT, &CCloseQuestionDlg::OnStop),
  };
  return kMap;
}

BOOL CCloseQuestionDlg::OnInitDialog() {
  ::SetWindowTextA(m_hWnd, theApp.m_strAppName.c_str());
  ::SendDlgItemMessageA(m_hWnd, IDC_QUESTION_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(::LoadIconA(nullptr, IDI_EXCLAMATION)), 0);
  // Going on is what a stray key does.
  ::SetFocus(GetDlgItem(IDCANCEL));
  // FALSE keeps the focus set above; TRUE would have the system choose the control.
  return FALSE;
}

void CCloseQuestionDlg::OnStop() { EndDialog(IDABORT); }

void CCloseQuestionDlg::Withdraw() {
  // Without a window there is nothing to end.
  if (m_hWnd != nullptr) EndDialog(kWithdrawn);
}

}  // namespace k4950::win32
