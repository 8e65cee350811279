// The About box and the help run modally while the main dialog's transfer
// goes on: the worker's progress, its messages and the dialog's two timers
// must keep going while either box is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "app/about_dialog.h"
#include "app/config_app.h"
#include "app/help.h"
#include "dialog/dialog_logic.h"
#include "dialog/help_text.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "tests/app/qt_test_app.h"
#include "tests/app/window_watcher.h"
#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "transfer/progress.h"
#include "ui/config_dialog.h"

namespace {

using namespace std::chrono_literals;
using k4950::testing::Is;
using k4950::testing::WaitUntil;
using k4950::testing::WindowWatcher;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A message box whose text begins with `text`'s first line.
WindowWatcher::Match MessageIs(std::string_view text) {
  const QString first = Text(text).section('\n', 0, 0);
  return [first](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    return box && box->text().startsWith(first);
  };
}

void ClickOk(QWidget* window) {
  auto* box = qobject_cast<QMessageBox*>(window);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
  box->button(QMessageBox::Ok)->click();
}

// A box the main dialog runs modally, and how to open it.
struct ModalBox {
  const char* name;
  std::function<void(CConfigDlg&)> open;
  WindowWatcher::Match match;
};
void PrintTo(const ModalBox& box, std::ostream* os) { *os << box.name; }

const ModalBox kBoxes[] = {
    {"About", [](CConfigDlg& dialog) { dialog.OnSysCommand(IDM_ABOUTBOX); }, Is<CAboutDlg>()},
    {"Help", [](CConfigDlg& dialog) { ShowHelpText(&dialog); },
     k4950::testing::TitleIs(Text(k4950::ui::kHelpCaption))},
};

class BoxDuringTransfer : public k4950::testing::QtWidgetTest,
                          public ::testing::WithParamInterface<ModalBox> {
 protected:
  BoxDuringTransfer() {
    // The reminder before the transfer is answered at once.
    watcher.On(k4950::testing::TitleIs(Text(k4950::kReminderCaption)), ClickOk);
    QObject::connect(&dialog, &CConfigDlg::ProgressTextChanged, &dialog,
                     [this](const QString& text) {
                       if (boxOpen) progressWhileOpen << text;
                     });
  }

  static k4950::TransferOptions Options() {
    k4950::TransferOptions options;
    options.syncTimeout = 1500ms;
    options.progressPeriod = 50ms;
    return options;
  }

  // Starts an upload and waits until its first probe has gone out.
  void StartUpload() {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.OnOK();
    ASSERT_TRUE(WaitUntil([this] {
      return dialog.findChild<QWidget*>() && line.Sent().size() > 0;
    })) << "the upload did not start";
  }

  // Opens the box; `whileOpen` runs in it, then the box is closed.
  void WithBoxOpen(const std::function<void(QWidget*)>& whileOpen) {
    bool shown = false;
    watcher.On(GetParam().match, [this, whileOpen, &shown](QWidget* box) {
      shown = true;
      boxOpen = true;
      whileOpen(box);
      boxOpen = false;
      k4950::testing::Reject(box);
    });
    GetParam().open(dialog);  // returns once the box is closed
    ASSERT_TRUE(shown);
  }

  k4950::testing::FakeLine line;
  k4950::testing::FakeLink link{line};
  k4950::testing::FakeFileSystem files;
  CConfigDlg dialog{link, files, Options(), MainDialogShell()};
  WindowWatcher watcher;
  bool boxOpen = false;
  QStringList progressWhileOpen;
};

TEST_P(BoxDuringTransfer, TheUploadGoesOnToItsEnd) {
  const std::string config = "K4950 configuration\r\n\x11\x13 data####";
  k4950::testing::ScriptedInstrument instrument(config);
  bool completeWhileOpen = false;
  watcher.On(MessageIs(k4950::LoadString(IDS_UPLOAD_COMPLETE)), [&](QWidget* box) {
    completeWhileOpen = boxOpen;
    ClickOk(box);
  });
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  WithBoxOpen([&](QWidget*) {
    // The instrument answers only now, while the box is open.
    instrument.Attach(line);
    EXPECT_TRUE(WaitUntil([&] { return completeWhileOpen; }, 10000));
  });
  EXPECT_TRUE(completeWhileOpen) << "\"Upload Complete\" did not come while the box was open";
  EXPECT_TRUE(progressWhileOpen.contains(Text(k4950::kProgressUploading)))
      << progressWhileOpen.join(" | ").toStdString();
  EXPECT_EQ(files.Get(k4950::ui::DefaultFileName()), config);
}

TEST_P(BoxDuringTransfer, TheTimersKeepRunning) {
  // No instrument: the animation goes on and the time-out ends the transfer.
  bool timeoutWhileOpen = false;
  watcher.On(MessageIs(k4950::LoadString(IDS_TIMEOUT)), [&](QWidget* box) {
    timeoutWhileOpen = boxOpen;
    ClickOk(box);
  });
  ASSERT_NO_FATAL_FAILURE(StartUpload());
  WithBoxOpen([&](QWidget*) { EXPECT_TRUE(WaitUntil([&] { return timeoutWhileOpen; }, 10000)); });
  EXPECT_TRUE(timeoutWhileOpen) << "the time-out did not fire while the box was open";
  EXPECT_GE(progressWhileOpen.count(QStringLiteral("Synchronising...")), 1)
      << progressWhileOpen.join(" | ").toStdString();
  EXPECT_TRUE(progressWhileOpen.contains(QString())) << "the time-out clears the progress line";
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxDuringTransfer, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<ModalBox>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
