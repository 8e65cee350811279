#include "ui/config_dialog.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimerEvent>

#include "dialog/dialog_logic.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "serial/system_link.h"
#include "transfer/progress.h"
#include "ui/config_dialog_template.h"
#include "ui/file_chooser.h"
#include "ui/keystroke_guard.h"
#include "ui/message_boxes.h"
#include "ui/port_combo_box.h"

using k4950::Message;
using k4950::TransferEnd;

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CConfigDlg::CConfigDlg(k4950::ui::DialogShell shell, QWidget* parent)
    : CConfigDlg(
          Engine{k4950::serial::MakeSystemSerialLink(), k4950::backup::MakeSystemFileSystem(),
                 nullptr, nullptr, k4950::TransferOptions{}},
          std::move(shell), parent) {}

CConfigDlg::CConfigDlg(k4950::serial::SerialLink& link, k4950::backup::FileSystem& files,
                       k4950::TransferOptions options, k4950::ui::DialogShell shell,
                       QWidget* parent)
    : CConfigDlg(Engine{nullptr, nullptr, &link, &files, options}, std::move(shell), parent) {}

CConfigDlg::CConfigDlg(Engine engine, k4950::ui::DialogShell shell, QWidget* parent)
    : QDialog(parent),
      m_engine(std::move(engine)),
      m_transfer(m_requests, m_engine.link ? *m_engine.link : *m_engine.ownedLink,
                 m_engine.files ? *m_engine.files : *m_engine.ownedFiles, m_engine.options),
      m_hIcon(std::move(shell.icon)),
      m_showAbout(std::move(shell.showAbout)),
      m_showHelp(std::move(shell.showHelp)) {
  const k4950::ui::ConfigDialogControls controls = k4950::ui::BuildConfigDialog(*this);
  m_cbPort = controls.port;
  m_btnBrowse = controls.browse;
  m_stProgress = controls.progress;
  m_edFileName = controls.fileName;
  m_btnStart = controls.start;
  m_rbUpload = controls.upload;
  m_rbDownload = controls.download;
  m_btnStop = controls.stop;
  OnInitDialog();
  // Enter starts a transfer: a held or repeated key starts at most one, and
  // a key pressed in another window starts none.
  k4950::ui::ActOnOwnKeystrokesOnly(this);

  connect(m_rbUpload, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OnUpload();
  });
  connect(m_rbDownload, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OnDownload();
  });
  connect(m_btnBrowse, &QPushButton::clicked, this, &CConfigDlg::OnBrowse);
  connect(m_btnStop, &QPushButton::clicked, this, &CConfigDlg::StopTransfer);
  connect(m_btnStart, &QPushButton::clicked, this, &CConfigDlg::OnOK);
  // Every change of the selection, by mouse, keys or wheel.
  connect(m_cbPort, &QComboBox::currentIndexChanged, this, &CConfigDlg::OnSelchangePort);

  // The window manager owns the title bar's menu, and Alt+Space with it; the
  // dialog offers its About item in a menu of its own: on a right-click, the
  // Menu key (both a context-menu request), Shift+F10, and Alt+Space where
  // that reaches the dialog.
  m_systemMenu = new QMenu(this);
  m_systemMenu->setObjectName(QStringLiteral("SystemMenu"));
  QAction* about = m_systemMenu->addAction(Text(k4950::LoadString(IDS_ABOUTBOX)));
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
  for (const QKeySequence& keys :
       {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* menuKey = new QShortcut(keys, this);
    menuKey->setAutoRepeat(false);
    connect(menuKey, &QShortcut::activated, this, [this] {
      QWidget* focus = focusWidget() ? focusWidget() : this;
      PopUpSystemMenu(focus->mapToGlobal(focus->rect().center()));
    });
  }
  auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
  helpKey->setAutoRepeat(false);
  connect(helpKey, &QShortcut::activated, this, [this] {
    if (m_showHelp) m_showHelp(this);
  });
}

CConfigDlg::~CConfigDlg() { EndQuietly(); }

void CConfigDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);
  m_rbUpload->setChecked(true);
  m_strPort = Text(k4950::ui::kInitialPort);
  m_edFileName->setText(QString::fromStdString(k4950::ui::DefaultFileName()));
  m_btnBrowse->setText(Text(k4950::ui::CaptionsFor(true).browse));
  for (int index = 0; index < k4950::ui::kPortCount; ++index) {
    m_strPortSel = QString::fromStdString(k4950::ui::PortEntry(index));
    m_cbPort->addItem(m_strPortSel);
  }
  m_cbPort->setCurrentIndex(0);
  setWindowTitle(Text(k4950::ui::kDialogCaption));
  m_btnStart->setFocus();
}

void CConfigDlg::OnSysCommand(unsigned nID) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX && m_showAbout) m_showAbout(this);
}

void CConfigDlg::contextMenuEvent(QContextMenuEvent* event) { PopUpSystemMenu(event->globalPos()); }

void CConfigDlg::PopUpSystemMenu(const QPoint& at) {
  // Its one item is chosen already, so that Return opens the About box.
  QAction* about = m_systemMenu->actions().front();
  m_systemMenu->popup(at);
  m_systemMenu->setActiveAction(about);
}

void CConfigDlg::accept() { OnOK(); }

void CConfigDlg::reject() {
  if (m_closeQuestion) return;  // asked already
  if (DownloadUnderway()) {
    AskBeforeClosing();
    return;
  }
  EndQuietly();
  QDialog::reject();
}

bool CConfigDlg::DownloadUnderway() const { return m_bDownloading && m_transfer.IsBusy(); }

void CConfigDlg::AskBeforeClosing() {
  QMessageBox* question = k4950::ui::MakeCloseDuringDownloadBox(this);
  m_closeQuestion = question;
  connect(question, &QMessageBox::finished, this, [this, question] {
    m_closeQuestion = nullptr;
    if (question->clickedButton() != question->button(QMessageBox::Abort)) return;  // go on
    StopTransfer();
    EndQuietly();
    QDialog::reject();
  });
  question->open();
}

void CConfigDlg::DownloadEnded() {
  m_bDownloading = false;
  if (m_closeQuestion) {
    m_closeQuestion->disconnect(this);
    m_closeQuestion->hide();
    m_closeQuestion->deleteLater();
    m_closeQuestion = nullptr;
  }
}

void CConfigDlg::OnOK() {
  // A transfer is running, or its reminder is up: the one transfer the
  // dialog holds goes on undisturbed.
  if (m_transfer.IsBusy() || m_reminder) return;
  QMessageBox* reminder = k4950::ui::MakeReminderBox(this);
  m_reminder = reminder;
  // The transfer starts whatever the user did to the box.
  connect(reminder, &QMessageBox::finished, this, [this] {
    m_reminder = nullptr;
    StartTransfer();
  });
  reminder->open();
}

void CConfigDlg::StartTransfer() {
  const bool started = m_transfer.Start(m_strPort.toStdString(), m_bUpload,
                                        QFile::encodeName(m_edFileName->text()).toStdString());
  if (started) m_bDownloading = !m_bUpload;
}

void CConfigDlg::StopTransfer() {
  m_transfer.StopTransfer();
  if (m_transfer.LastEnd() == TransferEnd::Stopped) {
    ForgetStoppedTransfer();
    DownloadEnded();
  }
}

void CConfigDlg::ForgetStoppedTransfer() {
  // The worker has ended: nothing more will be queued.
  m_requests.DropPosted();
  if (m_workerBox) {
    m_workerBox->disconnect(this);
    m_workerBox->hide();
    m_workerBox->deleteLater();
  }
}

void CConfigDlg::EndQuietly() {
  m_transfer.Shutdown();
  m_bDownloading = false;
  m_requests.DropPosted();
  m_timeoutTimer.stop();
  m_progressTimer.stop();
  const QList<QDialog*> boxes = findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
  for (QDialog* box : boxes) {
    box->disconnect(this);
    box->hide();
    box->deleteLater();
  }
}

void CConfigDlg::OnUpload() {
  m_btnStart->setText(Text(k4950::ui::CaptionsFor(true).start));
  m_btnBrowse->setText(Text(k4950::ui::CaptionsFor(true).browse));
  m_bUpload = true;
}

void CConfigDlg::OnDownload() {
  m_btnStart->setText(Text(k4950::ui::CaptionsFor(false).start));
  m_btnBrowse->setText(Text(k4950::ui::CaptionsFor(false).browse));
  m_bUpload = false;
}

void CConfigDlg::OnBrowse() {
  if (m_chooser) return;
  QFileDialog* chooser = k4950::ui::MakeFileChooser(this, m_bUpload);
  m_chooser = chooser;
  connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
    const QStringList chosen = chooser->selectedFiles();
    // Cancel leaves the chooser holding no path: the box is emptied.
    m_strFileName = result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString();
    m_edFileName->setText(m_strFileName);
  });
  chooser->open();
}

void CConfigDlg::OnSelchangePort() {
  m_strPort =
      QString::fromStdString(k4950::ui::PortNameForEntry(m_cbPort->currentText().toStdString()));
}

void CConfigDlg::timerEvent(QTimerEvent* event) {
  QDialog::timerEvent(event);
  // A tick of a timer that has been killed since is no tick.
  if (m_timeoutTimer.isActive() && event->timerId() == m_timeoutTimer.timerId()) {
    OnTimer(IDT_TIMEOUT);
  } else if (m_progressTimer.isActive() && event->timerId() == m_progressTimer.timerId()) {
    OnTimer(IDT_PROGRESS);
  }
}

void CConfigDlg::OnTimer(unsigned nIDEvent) {
  if (nIDEvent == IDT_TIMEOUT) {
    // The time-out is reported once, even if no transfer was there to stop.
    m_timeoutTimer.stop();
    StopTransfer();
    k4950::ui::MakeMessageBox(this, k4950::LoadString(IDS_TIMEOUT))->open();
    return;
  }
  ShowProgressText(QString::fromStdString(k4950::NextProgressText(m_strProgress.toStdString())));
}

void CConfigDlg::ShowProgressText(const QString& text) {
  m_strProgress = text;
  k4950::ui::SetProgressLine(*m_stProgress, m_strProgress);
  emit ProgressTextChanged(m_strProgress);
}

// The front end's target.

void CConfigDlg::WakeForRequests() {
  // The requests wait in m_requests, under its lock.
  QMetaObject::invokeMethod(this, "RunPostedRequests", Qt::QueuedConnection);
}

void CConfigDlg::RunPostedRequests() { m_requests.RunPosted(); }

QBasicTimer* CConfigDlg::TimerFor(unsigned id) {
  if (id == IDT_TIMEOUT) return &m_timeoutTimer;
  if (id == IDT_PROGRESS) return &m_progressTimer;
  return nullptr;
}

void CConfigDlg::ApplyProgressText(const std::string& text) {
  ShowProgressText(QString::fromStdString(text));
}

void CConfigDlg::ApplySetTimer(unsigned id, std::chrono::milliseconds period) {
  // The time-out ends a transfer: it never comes early (a coarse timer may
  // fire 5 % early, and one of 20 s or more is rounded to whole seconds).
  const Qt::TimerType type = id == IDT_TIMEOUT ? Qt::PreciseTimer : Qt::CoarseTimer;
  if (QBasicTimer* timer = TimerFor(id)) timer->start(static_cast<int>(period.count()), type, this);
}

void CConfigDlg::ApplyKillTimer(unsigned id) {
  if (QBasicTimer* timer = TimerFor(id)) timer->stop();
}

void CConfigDlg::ApplyMessage(const Message& message, k4950::bridge::PendingMessage pending) {
  // The worker's message is its transfer's last word: a download has ended.
  DownloadEnded();
  OpenWorkerBox(message, std::move(pending));
}

void CConfigDlg::ApplyTransferEnded(TransferEnd) { DownloadEnded(); }

void CConfigDlg::OpenWorkerBox(const Message& message, k4950::bridge::PendingMessage pending) {
  QMessageBox* box = k4950::ui::MakeMessageBox(this, message.text, k4950::DetailText(message));
  m_workerBox = box;
  connect(box, &QMessageBox::finished, this, [pending] { pending.Dismiss(); });
  box->open();
}
