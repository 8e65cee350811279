// The program from start to end, in-process: RunConfigApp makes its own
// QApplication, as main() does. Each case runs in a process of its own under
// CTest, so each starts the program afresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/config_app.h"
#include "dialog/dialog_logic.h"
#include "res/resource.h"
#include "tests/app/window_watcher.h"
#include "ui/config_dialog.h"

namespace {

using k4950::testing::Is;
using k4950::testing::WindowWatcher;

// Set by a test before it starts the program; called by Qt as the program's
// application object comes up.
std::function<void()> g_onStart;
void CallOnStart() {
  if (g_onStart) g_onStart();
}

struct ProgramRun {
  int status = -1;
  int dialogsShown = 0;
  bool stuck = false;
  QStringList arguments;
  Qt::LayoutDirection direction = Qt::RightToLeft;
  QString platform;
  QString applicationName;
};

// Runs the program with `args` after its own name. `inDialog` gets the main
// dialog once it is up and active, and ends the run by closing it; a run that
// has not ended within a deadline is ended by the test and marked stuck.
ProgramRun RunProgram(const std::vector<std::string>& args,
                      std::function<void(CConfigDlg*)> inDialog) {
  static const bool hooked = [] {
    qAddPreRoutine(CallOnStart);
    return true;
  }();
  (void)hooked;

  ProgramRun run;
  g_onStart = [&run, inDialog] {
    auto* watcher = new WindowWatcher(qApp);
    watcher->On(Is<CConfigDlg>(), [&run, inDialog](QWidget* window) {
      ++run.dialogsShown;
      EXPECT_TRUE(QTest::qWaitForWindowActive(window));
      run.arguments = QCoreApplication::arguments();
      run.direction = QGuiApplication::layoutDirection();
      run.platform = QGuiApplication::platformName();
      run.applicationName = QCoreApplication::applicationName();
      inDialog(static_cast<CConfigDlg*>(window));
    });
    auto* deadline = new QTimer(qApp);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, qApp, [&run] {
      run.stuck = true;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
      }
    });
    deadline->start(20000);
  };

  std::vector<std::string> storage = {"k4950-pc-config"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  run.status = RunConfigApp(static_cast<int>(storage.size()), argv.data());
  g_onStart = nullptr;
  return run;
}

void PressEsc(QWidget* dialog) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus && focus->window() == dialog ? focus : dialog, Qt::Key_Escape);
}

struct Arguments {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const Arguments& arguments, std::ostream* os) { *os << arguments.name; }

class ProgramArguments : public ::testing::TestWithParam<Arguments> {};

// Qt reads options of its own from the command line (a platform, a style,
// right-to-left layout) and stops the program on one it cannot use; the
// program takes no arguments, so none of them may count.
TEST_P(ProgramArguments, AreIgnoredAndEscEndsTheProgram) {
  ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
  const ProgramRun run = RunProgram(GetParam().args, PressEsc);
  EXPECT_FALSE(run.stuck) << "Esc did not end the program";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.dialogsShown, 1);
  EXPECT_EQ(run.arguments.size(), 1) << run.arguments.join(' ').toStdString();
  EXPECT_EQ(run.direction, Qt::LeftToRight);
  EXPECT_EQ(run.platform, QStringLiteral("offscreen"));
  EXPECT_EQ(run.applicationName, QStringLiteral("config_app_test"))
      << "the executable's file name captions the message boxes";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgramArguments,
    ::testing::Values(
        Arguments{"None", {}},
        Arguments{"QtPlatformThatDoesNotExist", {"-platform", "no-such-platform"}},
        Arguments{"QtStyleAndDirection", {"-style", "no-such-style", "-reverse", "--reverse"}},
        Arguments{"WhatAUserMightTry",
                  {"--upload", "--port", "COM7", "/tmp/config.k4950", "--help", "-h", "--version"}},
        Arguments{"EmptyAndOdd", {"", "-", "--", "-qwindowgeometry", "1x1+0+0"}}),
    [](const ::testing::TestParamInfo<Arguments>& info) { return std::string(info.param.name); });

struct NameCase {
  const char* path;
  k4950::PathStyle style;
  const char* name;
};

class ProgramName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramName, IsTheExecutablesFileNameWithoutItsExtension) {
  EXPECT_EQ(k4950::ui::ProgramName(GetParam().path, GetParam().style), GetParam().name)
      << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramName,
    ::testing::Values(
        NameCase{"/usr/bin/k4950-pc-config", k4950::PathStyle::Posix, "k4950-pc-config"},
        NameCase{"/opt/tools/K4950 PC Config.EXE", k4950::PathStyle::Posix, "K4950 PC Config"},
        NameCase{"/home/me/bench.tool.v2.bin", k4950::PathStyle::Posix, "bench.tool.v2"},
        NameCase{"relative/name.exe", k4950::PathStyle::Posix, "name"},
        NameCase{"/opt/v1.2/k4950-pc-config", k4950::PathStyle::Posix, "k4950-pc-config"},
        NameCase{"/opt/.k4950", k4950::PathStyle::Posix, ".k4950"},
        NameCase{"/opt/back\\slash.bin", k4950::PathStyle::Posix, "back\\slash"},
        NameCase{"C:\\Program Files\\K4950 PC Config.EXE", k4950::PathStyle::Windows,
                 "K4950 PC Config"},
        NameCase{"Z:\\opt\\v1.2\\k4950-pc-config.exe", k4950::PathStyle::Windows,
                 "k4950-pc-config"},
        NameCase{"C:/tools/k4950.exe", k4950::PathStyle::Windows, "k4950"},
        NameCase{"k4950-pc-config", k4950::PathStyle::Windows, "k4950-pc-config"}));

// A home, configuration, data and state folder of its own for the program;
// the cache may fill (fonts), the rest must stay empty.
class ProgramStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    for (const char* name : {"home", "config", "data", "state", "cache"}) {
      ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromUtf8(name)));
    }
    Set("HOME", "home");
    Set("XDG_CONFIG_HOME", "config");
    Set("XDG_DATA_HOME", "data");
    Set("XDG_STATE_HOME", "state");
    Set("XDG_CACHE_HOME", "cache");
  }

  void Set(const char* variable, const char* folder) {
    setenv(variable, QDir(root.path()).filePath(QString::fromUtf8(folder)).toUtf8().constData(), 1);
  }

  QStringList Written() const {
    QStringList found;
    for (const char* name : {"home", "config", "data", "state"}) {
      QDir dir(QDir(root.path()).filePath(QString::fromUtf8(name)));
      for (const QString& entry :
           dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        found << QString::fromUtf8(name) + '/' + entry;
      }
    }
    return found;
  }

  QTemporaryDir root;
};

TEST_F(ProgramStorage, NothingIsStoredAnywhere) {
  const ProgramRun run = RunProgram({}, [](CConfigDlg* dialog) {
    // Everything the program can open without a transfer: the About box, the
    // help, the file chooser.
    auto* watcher = new WindowWatcher(dialog);
    watcher->On([dialog](QWidget* w) { return w != dialog; },
                [](QWidget* w) {
                  EXPECT_TRUE(QTest::qWaitForWindowActive(w));
                  if (dynamic_cast<CAboutDlg*>(w)) QTest::keyClick(w, Qt::Key_F1);
                  k4950::testing::Reject(w);
                });
    dialog->OnSysCommand(IDM_ABOUTBOX);
    const QString browse = QString::fromUtf8(k4950::ui::CaptionsFor(true).browse.data());
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == browse) QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_TRUE(k4950::testing::WaitUntil(
        [dialog] { return QApplication::activeModalWidget() == dialog; }));
    PressEsc(dialog);
  });
  EXPECT_FALSE(run.stuck);
  EXPECT_EQ(run.dialogsShown, 1);
  EXPECT_EQ(Written(), QStringList()) << Written().join(' ').toStdString();
}

}  // namespace
