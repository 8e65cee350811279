// The main dialog on Windows: the widget binding of the behaviour that
// dialog/dialog_logic.h and transfer/progress.h share with the Qt dialog. The
// transfer runs on the engine's worker; GuiFrontEnd brings its requests to
// this thread.
#pragma once

#include <bitset>
#include <functional>
#include <memory>
#include <string>

#include "backup/backup_file.h"
#include "serial/serial_port.h"
#include "transfer/transfer.h"
#include "win32/dialog.h"
#include "win32/gui_front_end.h"

namespace k4950::win32 {

class CCloseQuestionDlg;

class CConfigDlg : public CDialog, private bridge::RequestTarget {
 public:
  CConfigDlg();
  ~CConfigDlg() override;

 protected:
  std::span<const MessageMapEntry> GetMessageMap() const override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  // Esc, the close box, Alt+F4: the dialog closes at once, and with it any
  // transfer, without a message; but while a download runs it asks first,
  // since a restore stopped part-way leaves the instrument with part of a
  // configuration. Go On is the default; Stop stops the download
  // cooperatively and then closes. When the download ends while the
  // question is open, the question goes and the download's own message
  // follows.
  void OnCancel() override;

 private:
  INT_PTR OnSysCommand(WPARAM command, LPARAM position);
  INT_PTR OnPaint(WPARAM, LPARAM);
  INT_PTR OnQueryDragIcon(WPARAM, LPARAM);
  INT_PTR OnTimer(WPARAM id, LPARAM);
  INT_PTR OnWorkerRequest(WPARAM, LPARAM);
  INT_PTR OnDestroy(WPARAM, LPARAM);
  INT_PTR OnDrawItem(WPARAM id, LPARAM item);
  void OnDownload();
  void OnUpload();
  void OnBrowse();
  void StopTransfer();
  void OnSelchangePort();
  void OnDropdownPort();

  void SetDirection(bool upload);
  // The download has ended: the question, if it is open, goes.
  void DownloadEnded();
  // Shows a box now, or once the question has gone when it is open.
  void ShowBox(std::function<void()> show);

  // RequestTarget: the worker's requests, carried out on this thread.
  void ApplyProgressText(const std::string& text) override;
  void ApplySetTimer(unsigned id, std::chrono::milliseconds period) override;
  void ApplyKillTimer(unsigned id) override;
  // Runs the box modally: the worker waits until it is dismissed.
  void ApplyMessage(const k4950::Message& message, bridge::PendingMessage pending) override;
  void ApplyTransferEnded(TransferEnd end) override;

  bool m_bUpload = true;
  std::string m_strPort;
  std::string m_strFileName;
  std::string m_strProgress;
  std::string m_strPortSel;
  HICON m_hIcon;
  // The timers set now: a tick that was already on its way when its timer
  // was killed is not acted on.
  std::bitset<8> m_timersSet;
  // A download started and not yet ended.
  bool m_bDownloading = false;
  // The question while it is open, and the box that waits for it to go.
  CCloseQuestionDlg* m_question = nullptr;
  std::function<void()> m_afterQuestion;

  GuiFrontEnd m_frontEnd;
  std::unique_ptr<serial::SerialLink> m_link;
  std::unique_ptr<backup::FileSystem> m_files;
  CTransfer m_transfer;  // last: it ends before what it uses
};

}  // namespace k4950::win32
