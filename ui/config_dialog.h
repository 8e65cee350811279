// The main dialog (IDD_CONFIG_DIALOG): the user chooses the direction, the
// port and the backup file, starts and stops transfers and watches the
// progress line. It owns the transfer engine and is its front end.
//
// Threads. Every handler runs on the GUI thread; the engine's worker never
// touches a widget. What the worker asks for (progress text, timers, message
// boxes) is queued for the GUI thread and applied there in order, unless that
// transfer has been stopped since: once a Stop has ended the worker, whatever
// it had queued and the GUI had not yet applied is dropped. The engine's own
// calls from StopTransfer come on the GUI thread and apply at once. A worker
// message waits, on the worker, until its box is dismissed or Stop wakes it;
// the GUI thread never waits on the worker for more than the engine's quick
// Stop.
//
// No handler runs a nested event loop while a transfer runs: the reminder,
// the message boxes and the file chooser are opened window-modal and report
// when they are done. Only the About box is run modally, as the shell's box.
//
// Minimised, the window is drawn by the window manager from the window's
// icon; there is nothing for the dialog to paint, so it has no OnPaint or
// OnQueryDragIcon.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "backup/backup_file.h"
#include "bridge/queued_front_end.h"
#include "serial/serial_port.h"
#include "transfer/front_end.h"
#include "transfer/transfer.h"
#include "ui/dialog_shell.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QRadioButton;

namespace k4950::ui {
class PortComboBox;
}

class CConfigDlg : public QDialog, private k4950::bridge::RequestTarget {
  Q_OBJECT

 public:
  // On the machine's serial ports and files, with what `shell` provides.
  explicit CConfigDlg(k4950::ui::DialogShell shell = {}, QWidget* parent = nullptr);
  // On a link and file system of the caller's, which outlive the dialog.
  CConfigDlg(k4950::serial::SerialLink& link, k4950::backup::FileSystem& files,
             k4950::TransferOptions options, k4950::ui::DialogShell shell = {},
             QWidget* parent = nullptr);
  // Ends a running transfer quietly.
  ~CConfigDlg() override;

  // The system-menu commands: IDM_ABOUTBOX opens the shell's About box;
  // nothing else is handled here.
  void OnSysCommand(unsigned nID);

  // The start button (IDOK): the reminder, then the transfer. Does nothing
  // while a transfer runs.
  void OnOK();
  // The Stop button (IDC_STOP).
  void StopTransfer();
  void OnUpload();
  void OnDownload();
  void OnBrowse();
  void OnSelchangePort();
  // IDT_TIMEOUT ends the transfer and reports the time-out; any other timer
  // advances the progress animation.
  void OnTimer(unsigned nIDEvent);

  // IDOK starts a transfer; it never closes the dialog.
  void accept() override;
  // IDCANCEL (Esc, the close box) ends the dialog at once, and with it any
  // transfer, without a message; but while a download runs it asks first,
  // since a restore stopped part-way leaves the instrument with part of a
  // configuration. Going on is the default; Stop stops the download
  // cooperatively and then closes. When the download ends while the
  // question is open, the question goes and the download's own message
  // follows.
  void reject() override;

 signals:
  // The progress line has been set (by the worker, the animation or Stop).
  void ProgressTextChanged(const QString& text);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend struct ConfigDlgTestAccess;

  // What the engine works on: the caller's link and files, or the system's,
  // owned here.
  struct Engine {
    std::unique_ptr<k4950::serial::SerialLink> ownedLink;
    std::unique_ptr<k4950::backup::FileSystem> ownedFiles;
    k4950::serial::SerialLink* link = nullptr;
    k4950::backup::FileSystem* files = nullptr;
    k4950::TransferOptions options;
  };

  CConfigDlg(Engine engine, k4950::ui::DialogShell shell, QWidget* parent);
  void OnInitDialog();

  // RequestTarget: the engine's requests, applied on this thread.
  void ApplyProgressText(const std::string& text) override;
  void ApplySetTimer(unsigned id, std::chrono::milliseconds period) override;
  void ApplyKillTimer(unsigned id) override;
  void ApplyMessage(const k4950::Message& message, k4950::bridge::PendingMessage pending) override;
  void ApplyTransferEnded(k4950::TransferEnd end) override;

  // From any thread: has this thread run what the worker has queued, by
  // name, so that the call carries nothing that ThreadSanitizer would see
  // cross Qt's event queue unsynchronised.
  void WakeForRequests();
  Q_INVOKABLE void RunPostedRequests();
  QBasicTimer* TimerFor(unsigned id);

  // The menu with the About item, its item chosen, at `at` (global).
  void PopUpSystemMenu(const QPoint& at);
  void ShowProgressText(const QString& text);
  void OpenWorkerBox(const k4950::Message& message, k4950::bridge::PendingMessage pending);
  void StartTransfer();
  // After a Stop: nothing more of that transfer reaches the user.
  void ForgetStoppedTransfer();
  // For a dialog that is closing: the transfer ends without a word, and every
  // box of the dialog goes.
  void EndQuietly();
  // Whether closing now would cut a download short: one has started and
  // its end (its own message, or a Stop) has not come yet.
  bool DownloadUnderway() const;
  void AskBeforeClosing();
  // The download has ended: the question, if it is open, has no more
  // reason to be.
  void DownloadEnded();

  Engine m_engine;
  // The engine's front end: the worker's requests, queued for this thread.
  k4950::bridge::QueuedFrontEnd m_requests{*this, [this] { WakeForRequests(); }};
  // The transfer state: the file, the busy flag, the worker and the port.
  k4950::CTransfer m_transfer;
  QString m_strPort;
  bool m_bUpload = true;
  k4950::ui::PortComboBox* m_cbPort = nullptr;
  QPushButton* m_btnBrowse = nullptr;
  QLabel* m_stProgress = nullptr;
  QLineEdit* m_edFileName = nullptr;
  QPushButton* m_btnStart = nullptr;
  QString m_strFileName;
  QString m_strProgress;
  QString m_strPortSel;
  QIcon m_hIcon;
  // The shell's boxes, run modally over the dialog.
  std::function<void(QWidget*)> m_showAbout;
  std::function<void(QWidget*)> m_showHelp;

  // The controls the handlers address by identifier.
  QRadioButton* m_rbUpload = nullptr;
  QRadioButton* m_rbDownload = nullptr;
  QPushButton* m_btnStop = nullptr;
  QMenu* m_systemMenu = nullptr;

  // IDT_TIMEOUT and IDT_PROGRESS.
  QBasicTimer m_timeoutTimer;
  QBasicTimer m_progressTimer;

  // A download started and not yet ended.
  bool m_bDownloading = false;

  QPointer<QMessageBox> m_reminder;
  QPointer<QMessageBox> m_workerBox;
  QPointer<QMessageBox> m_closeQuestion;
  QPointer<QFileDialog> m_chooser;
};
