// The question asked when the main dialog is closed while a download runs
// (template IDD_CLOSE_DURING_DOWNLOAD): what stopping does, Stop, and Go On,
// the default, which Enter and Esc answer too. Captioned with the
// application name, as the string-table messages are.
#pragma once

#include "win32/dialog.h"

namespace k4950::win32 {

class CCloseQuestionDlg : public CDialog {
 public:
  // DoModal's results besides IDABORT (Stop) and IDCANCEL (Go On).
  static constexpr INT_PTR kWithdrawn = 0x100;

  explicit CCloseQuestionDlg(HWND owner);

  // The question has no more reason to be (the download has ended): it
  // goes, and DoModal returns kWithdrawn. Does nothing once it has gone.
  void Withdraw();

 protected:
  std::span<const MessageMapEntry> GetMessageMap() const override;
  BOOL OnInitDialog() override;

 private:
  void OnStop();
};

}  // namespace k4950::win32
