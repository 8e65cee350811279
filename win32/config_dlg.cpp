/*
 * Runs the main dialog: the controls choose direction, port and file, OnOK hands them to the
 * transfer, and the worker's requests come back through WM_APP_WORKER_REQUEST to the Apply
 * methods. The close question runs a nested message loop in which requests and timer ticks still
 * arrive, so m_question, m_afterQuestion and m_bDownloading settle whether to ask and whether a
 * box shows now or waits. Stopping and closing keep one order: first end the transfer, then drop
 * what it had posted.
 */
#include "win32/config_dlg.h"

#include <array>
#include <utility>

#include "dialog/dialog_logic.h"
#include "res/resource.h"
#include "serial/system_link.h"
#include "transfer/progress.h"
#include "win32/about_dlg.h"
#include "win32/close_question_dlg.h"
#include "win32/config_app.h"
#include "win32/file_chooser.h"
#include "win32/message_box.h"
#include "win32/port_list.h"

namespace k4950::win32 {

CConfigDlg::CConfigDlg()
    : CDialog(IDD_CONFIG_DIALOG),
      m_hIcon(::LoadIconA(theApp.m_hInstance, MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_frontEnd(*this),
      m_link(serial::MakeSystemSerialLink()),
      m_files(backup::MakeSystemFileSystem()),
      m_transfer(m_frontEnd, *m_link, *m_files) {}

// Covers a dialog that never had a window and so never got WM_DESTROY; the transfer is shut down
// while the members it uses still exist.
CConfigDlg::~CConfigDlg() { m_transfer.Shutdown(); }

std::span<const CDialog::MessageMapEntry> CConfigDlg::GetMessageMap() const {
  // Static, because the returned span still points into it after the call.
  static const std::array<MessageMapEntry, 13> kMap = {
      MapMessage(WM_SYSCOMMAND, &CConfigDlg::OnSysCommand),
      MapMessage(WM_PAINT, &CConfigDlg::OnPaint),
      MapMessage(WM_QUERYDRAGICON, &CConfigDlg::OnQueryDragIcon),
      MapCommand(BN_CLICKED, IDC_DOWNLOAD, &CConfigDlg::OnDownload),
      MapCommand(BN_CLICKED, IDC_UPLOAD, &CConfigDlg::OnUpload),
      MapCommand(BN_CLICKED, IDC_BROWSE, &CConfigDlg::OnBrowse),
      MapCommand(BN_CLICKED, IDC_STOP, &CConfigDlg::StopTransfer),
      MapMessage(WM_TIMER, &CConfigDlg::OnTimer),
      MapCommand(CBN_SELCHANGE, IDC_PORT, &CConfigDlg::OnSelchangePort),
      MapCommand(CBN_DROPDOWN, IDC_PORT, &CConfigDlg::OnDropdownPort),
      MapMessage(WM_DRAWITEM, &CConfigDlg::OnDrawItem),
      MapMessage(WM_APP_WORKER_REQUEST, &CConfigDlg::OnWorkerRequest),
      MapMessage(WM_DESTROY, &CConfigDlg::OnDestroy),
  };
  return kMap;
}

BOOL CConfigDlg::OnInitDialog() {
  m_frontEnd.Attach(m_hWnd);

  // The About item, last in the system menu below a separator.
  if (HMENU menu = ::GetSystemMenu(m_hWnd, FALSE)) {
    const std::string about = ResourceString(IDS_ABOUTBOX);
    if (!about.empty()) {
      ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      ::AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
  }
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  ::CheckRadioButton(m_hWnd, IDC_UPLOAD, IDC_DOWNLOAD, IDC_UPLOAD);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so OnSelchangePort does not run for the first selection
  // and the starting port is stored here.
  m_strPort = std::string(ui::kInitialPort);
  SetDlgItemText(IDC_FILENAME, ui::DefaultFileName());
  SetDirection(true);

  HWND ports = GetDlgItem(IDC_PORT);
  for (int index = 0; index < ui::kPortCount; ++index) {
    m_strPortSel = ui::PortEntry(index);
    ::SendMessageA(ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(m_strPortSel.c_str()));
  }
  ::SendMessageA(ports, CB_SETCURSEL, 0, 0);
  PreparePortList(ports);

  ::SetWindowTextA(m_hWnd, std::string(ui::kDialogCaption).c_str());
  // The checked radio button has become a tab stop, the first in template
  // order: the focus is put on the start button here, where the user
  // expects it, rather than left to the system.
  ::SetFocus(GetDlgItem(IDOK));
  // FALSE tells the system that the focus has been set already.
  return FALSE;
}

void CConfigDlg::SetDirection(bool upload) {
  const ui::DirectionCaptions captions = ui::CaptionsFor(upload);
  SetDlgItemText(IDOK, std::string(captions.start));
  SetDlgItemText(IDC_BROWSE, std::string(captions.browse));
  m_bUpload = upload;
}

void CConfigDlg::OnUpload() { SetDirection(true); }

void CConfigDlg::OnDownload() { SetDirection(false); }

void CConfigDlg::OnBrowse() {
  m_strFileName = ChooseBackupFile(m_hWnd, m_bUpload ? ChooserForm::Save : ChooserForm::Open,
                                   ui::ChooserStartFolder());
  SetDlgItemText(IDC_FILENAME, m_strFileName);
}

// The entry's text names what the port designates: the port is the entry's
// name.
void CConfigDlg::OnSelchangePort() {
  const LRESULT index = ::SendMessageA(GetDlgItem(IDC_PORT), CB_GETCURSEL, 0, 0);
  // With no entry selected, the port chosen earlier stays.
  if (index != CB_ERR) m_strPort = ui::PortNameForEntry(ui::PortEntry(static_cast<int>(index)));
}

void CConfigDlg::OnDropdownPort() { DescribePorts(GetDlgItem(IDC_PORT)); }

INT_PTR CConfigDlg::OnDrawItem(WPARAM id, LPARAM item) {
  if (id != IDC_PORT) return FALSE;
  DrawPortItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(item));
  return TRUE;
}

// Does not end the dialog, unlike a usual OK. The file name is read from its control after the
// reminder, so a typed name counts as much as a browsed one.
void CConfigDlg::OnOK() {
  if (m_transfer.IsBusy()) return;  // one transfer at a time
  const std::string caption(kReminderCaption);
  const std::string reminder(kReminderText);
  ::MessageBoxA(m_hWnd, reminder.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
  // Only a download that really started sets the flag; during an upload it stays false, and
  // OnCancel closes without asking.
  if (m_transfer.Start(m_strPort, m_bUpload, GetDlgItemText(IDC_FILENAME))) {
    m_bDownloading = !m_bUpload;
  }
}

void CConfigDlg::OnCancel() {
  if (m_question != nullptr) return;  // asked already
  if (!m_bDownloading || !m_transfer.IsBusy()) {
    EndDialog(IDCANCEL);
    return;
  }
  CCloseQuestionDlg question(m_hWnd);
  m_question = &question;
  // Runs until answered, or withdrawn when the download ends meanwhile.
  const INT_PTR answer = question.DoModal();
  // Cleared before the waiting box runs; otherwise ShowBox would go on holding boxes back and
  // OnCancel would ignore every further close.
  m_question = nullptr;
  if (answer == IDABORT) {
    StopTransfer();
    EndDialog(IDCANCEL);
    return;
  }
  // The box that came while the question was open: the download's own.
  if (std::function<void()> show = std::exchange(m_afterQuestion, nullptr)) show();
}

void CConfigDlg::DownloadEnded() {
  m_bDownloading = false;
  // EndDialog only marks the question for closing, so m_question stays set until DoModal returns
  // in OnCancel. A box given to ShowBox right after this therefore still waits, and OnCancel shows
  // it.
  if (m_question != nullptr) m_question->Withdraw();
}

void CConfigDlg::ShowBox(std::function<void()> show) {
  if (m_question != nullptr) {
    // There is room for one box: a later one replaces it.
    m_afterQuestion = std::move(show);
  } else {
    show();
  }
}

void CConfigDlg::StopTransfer() {
  m_transfer.StopTransfer();
  m_frontEnd.DropPosted();
  // After any other end, a box already waiting is kept and still shown once the question has gone.
  if (m_transfer.LastEnd() == TransferEnd::Stopped) {
    // Nothing of the stopped transfer reaches the user.
    m_afterQuestion = nullptr;
    DownloadEnded();
  }
}

INT_PTR CConfigDlg::OnTimer(WPARAM id, LPARAM) {
  // The size is checked first because test throws for an id outside 0 to 7.
  if (id >= m_timersSet.size() || !m_timersSet.test(id)) return TRUE;
  if (id == IDT_TIMEOUT) {
    // Stopping comes before ShowBox, since StopTransfer may clear m_afterQuestion and would take
    // the timeout box with it. If the question is open, that box waits there until OnCancel
    // resumes.
    StopTransfer();
    ShowBox([this] { ShowStringMessage(m_hWnd, IDS_TIMEOUT); });
    return TRUE;
  }
  // Every other live timer advances the progress text, each step worked out from the text stored
  // last.
  m_strProgress = NextProgressText(m_strProgress);
  SetDlgItemText(IDC_PROGRESS, m_strProgress);
  return TRUE;
}

INT_PTR CConfigDlg::OnSysCommand(WPARAM command, LPARAM) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0xF063
  // compares as 0xF060.
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return FALSE;  // the system's own commands
  CAboutDlg about;
  about.DoModal();
  return TRUE;
}

INT_PTR CConfigDlg::OnPaint(WPARAM, LPARAM) {
  // Only the minimized window is painted here; FALSE leaves the rest to the default handling.
  if (!::IsIconic(m_hWnd)) return FALSE;
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = ::GetSystemMetrics(SM_CXICON);
  const int iconHeight = ::GetSystemMetrics(SM_CYICON);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  // Centres the icon, rounding an odd gap up: a client width of 37 with a 32-pixel icon gives (37
  // - 32 + 1) / 2 = 3.
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  ::DrawIcon(dc, x, y, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
  return TRUE;
}

INT_PTR CConfigDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<INT_PTR>(m_hIcon); }

INT_PTR CConfigDlg::OnWorkerRequest(WPARAM, LPARAM) {
  m_frontEnd.RunPosted();
  return TRUE;
}

// The dialog closes, also while a transfer runs: the worker ends at once,
// quietly, and releases the port and the file; what an upload had stored
// stays in the file.
INT_PTR CConfigDlg::OnDestroy(WPARAM, LPARAM) {
  // Shutdown goes first, so that the ended worker cannot post anything after the queue has been
  // emptied.
  m_transfer.Shutdown();
  m_frontEnd.DropPosted();
  return FALSE;
}

void CConfigDlg::ApplyProgressText(const std::string& text) {
  m_strProgress = text;
  SetDlgItemText(IDC_PROGRESS, m_strProgress);
}

void CConfigDlg::ApplySetTimer(unsigned id, std::chrono::milliseconds period) {
  if (id < m_timersSet.size()) m_timersSet.set(id);
  ::SetTimer(m_hWnd, id, static_cast<UINT>(period.count()), nullptr);
}

void CConfigDlg::ApplyKillTimer(unsigned id) {
  if (id < m_timersSet.size()) m_timersSet.reset(id);
  ::KillTimer(m_hWnd, id);
}

// The download is marked as ended before the box opens, so an open question is withdrawn and the
// box follows it.
void CConfigDlg::ApplyMessage(const k4950::Message& message, bridge::PendingMessage pending) {
  // The worker's message is its transfer's last word: a download has ended.
  DownloadEnded();
  // Message and pending are captured by value because the box may run after this call has
  // returned. Dismiss comes last: the worker waits until the user has closed the box.
  ShowBox([this, message, pending] {
    ShowStringMessage(m_hWnd, message.id, DetailText(message), message.text);
    pending.Dismiss();
  });
}

// An end without a box must also clear the flag and withdraw the question; after an upload this
// changes nothing.
void CConfigDlg::ApplyTransferEnded(TransferEnd) { DownloadEnded(); }

}  // namespace k4950::win32
