// What the dialog's tests share: the application, waits with a deadline, the
// boxes the dialog opens, and a look inside the dialog.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "serial/system_link.h"
#include "ui/config_dialog.h"
#include "ui/port_combo_box.h"

#include <ostream>

// Readable in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

// The dialog's state as its handlers keep it.
struct ConfigDlgTestAccess {
  static const QString& Port(const CConfigDlg& d) { return d.m_strPort; }
  static bool Upload(const CConfigDlg& d) { return d.m_bUpload; }
  static const QString& Progress(const CConfigDlg& d) { return d.m_strProgress; }
  static const QString& FileName(const CConfigDlg& d) { return d.m_strFileName; }
  static const QIcon& Icon(const CConfigDlg& d) { return d.m_hIcon; }
  static k4950::CTransfer& Transfer(CConfigDlg& d) { return d.m_transfer; }
  static bool TimerArmed(const CConfigDlg& d, unsigned id);
  // As the worker or the animation would set it.
  static void SetProgress(CConfigDlg& d, const QString& text) { d.ShowProgressText(text); }
};

namespace k4950::uitest {

void EnsureApplication();

// Opens every port the dialog names on one device, with the machine's own
// serial backend, and records the names: one for each transfer started.
class RedirectLink : public k4950::serial::SerialLink {
 public:
  explicit RedirectLink(std::string device) : device_(std::move(device)) {}

  k4950::serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override;
  std::vector<std::string> Names() const;

 private:
  const std::string device_;
  const std::unique_ptr<k4950::serial::SerialLink> system_ = k4950::serial::MakeSystemSerialLink();
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() { EnsureApplication(); }
  // No box of one test is left for the next.
  void TearDown() override;
};

// Handles events until `done` holds; false at the deadline.
bool WaitFor(const std::function<bool()>& done, int deadlineMs = 5000);

// The controls, by their identifiers.
template <class Control>
Control* Find(const QWidget& dialog, const char* identifier) {
  return dialog.findChild<Control*>(QString::fromLatin1(identifier));
}
inline QPushButton* StartButton(const QWidget& d) { return Find<QPushButton>(d, "IDOK"); }
inline QPushButton* StopButton(const QWidget& d) { return Find<QPushButton>(d, "IDC_STOP"); }
inline QPushButton* BrowseButton(const QWidget& d) { return Find<QPushButton>(d, "IDC_BROWSE"); }
inline QRadioButton* UploadRadio(const QWidget& d) { return Find<QRadioButton>(d, "IDC_UPLOAD"); }
inline QRadioButton* DownloadRadio(const QWidget& d) {
  return Find<QRadioButton>(d, "IDC_DOWNLOAD");
}
inline QLineEdit* FileNameBox(const QWidget& d) { return Find<QLineEdit>(d, "IDC_FILENAME"); }
inline QLabel* ProgressText(const QWidget& d) { return Find<QLabel>(d, "IDC_PROGRESS"); }
inline ui::PortComboBox* PortList(const QWidget& d) {
  return Find<ui::PortComboBox>(d, "IDC_PORT");
}

// The message boxes on the screen now, oldest first.
QList<QMessageBox*> VisibleBoxes();
// Waits for a box with this text (CR LF shown as line breaks); null at the
// deadline.
QMessageBox* WaitForBox(const QString& text, int deadlineMs = 5000);
// Presses the box's OK button with the mouse.
void ClickOk(QMessageBox* box);

// Runs `action` on each window of type Window shown from now on, once its
// own modal loop runs: for boxes that are run modally.
class OnShown : public QObject {
 public:
  OnShown(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action);
  ~OnShown() override;
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool(QWidget*)> match_;
  std::function<void(QWidget*)> action_;
  int count_ = 0;
};

// Stands in for the program's shell: an icon of its own, and a count of the
// About boxes and helps the dialog asks for, with the window each was to be
// shown over. It must outlive the dialogs it is handed to.
class RecordingShell {
 public:
  RecordingShell();
  ui::DialogShell Hooks();

  QIcon icon;
  int abouts = 0;
  int helps = 0;
  QWidget* lastParent = nullptr;
};

}  // namespace k4950::uitest
