// The dialog for a user without a mouse, and for a screen reader: the tab
// stops and the arrow keys, and what assistive technology is told of the
// progress line. What it is told is recorded by a bridge of the kind that
// connects Qt to a screen reader, built into this test.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleBridgePlugin>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QtPlugin>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "tests/fixtures/sim_pty.h"
#include "tests/ui/ui_test_support.h"
#include "transfer/progress.h"

namespace {

// An event as assistive technology receives it: what it is about, and the
// object's name when it came.
struct Announcement {
  QAccessible::Event type;
  const QObject* object;
  QString name;
};

std::vector<Announcement>& Announcements() {
  static std::vector<Announcement> announcements;
  return announcements;
}

class RecordingBridge : public QAccessibleBridge {
 public:
  void setRootObject(QAccessibleInterface*) override {}
  void notifyAccessibilityUpdate(QAccessibleEvent* event) override {
    QAccessibleInterface* accessible = event->accessibleInterface();
    Announcements().push_back(
        {event->type(), event->object(), accessible ? accessible->text(QAccessible::Name) : ""});
  }
};

}  // namespace

// Qt loads every bridge it finds, and tells each of every change.
class RecordingBridgePlugin : public QAccessibleBridgePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "recording_bridge.json")

 public:
  // Qt asks once and deletes its bridges with the application, which the
  // tests keep to the end: the one bridge stays reachable until then.
  QAccessibleBridge* create(const QString&) override {
    static RecordingBridge* const bridge = new RecordingBridge;
    return bridge;
  }
};

Q_IMPORT_PLUGIN(RecordingBridgePlugin)

namespace {

using Access = ConfigDlgTestAccess;
using namespace k4950::uitest;
using namespace std::chrono_literals;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The names the progress line was given, in order, from what was announced.
QStringList ProgressNames(const CConfigDlg& dialog) {
  QStringList names;
  for (const Announcement& a : Announcements()) {
    if (a.object == ProgressText(dialog) && a.type == QAccessible::NameChanged) names << a.name;
  }
  return names;
}

class DialogAccess : public DialogTest {
 protected:
  void SetUp() override {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    Announcements().clear();
  }

  k4950::testing::FakeLine line;
  k4950::testing::FakeLink link{line};
  k4950::testing::FakeFileSystem files;
  CConfigDlg dialog{link, files, k4950::TransferOptions{}};
};

// The direction pair was no tab stop at all: with the keyboard alone a
// backup could be made but never restored. It is one stop, in template
// order (first), reached on the button that is checked; the arrow keys
// move the mark within it.
TEST_F(DialogAccess, TheDirectionPairIsOneTabStopAndTheArrowsChooseWithinIt) {
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* focus;
    bool upload;
  };
  QWidget* const upload = UploadRadio(dialog);
  QWidget* const download = DownloadRadio(dialog);
  const Step steps[] = {
      {Qt::Key_Tab, Qt::NoModifier, StopButton(dialog), true},
      {Qt::Key_Tab, Qt::NoModifier, FileNameBox(dialog), true},
      {Qt::Key_Tab, Qt::NoModifier, BrowseButton(dialog), true},
      {Qt::Key_Tab, Qt::NoModifier, PortList(dialog), true},
      {Qt::Key_Tab, Qt::NoModifier, upload, true},
      {Qt::Key_Tab, Qt::NoModifier, StartButton(dialog), true},  // never the other button
      {Qt::Key_Tab, Qt::ShiftModifier, upload, true},
      {Qt::Key_Down, Qt::NoModifier, download, false},
      {Qt::Key_Tab, Qt::NoModifier, StartButton(dialog), false},
      {Qt::Key_Tab, Qt::ShiftModifier, download, false},  // the checked one now
      {Qt::Key_Tab, Qt::ShiftModifier, PortList(dialog), false},
      {Qt::Key_Tab, Qt::NoModifier, download, false},
      {Qt::Key_Up, Qt::NoModifier, upload, true},
      {Qt::Key_Right, Qt::NoModifier, download, false},
      {Qt::Key_Left, Qt::NoModifier, upload, true},
      {Qt::Key_Down, Qt::NoModifier, download, false},
      {Qt::Key_Tab, Qt::NoModifier, StartButton(dialog), false},
  };
  ASSERT_EQ(QApplication::focusWidget(), StartButton(dialog));
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), step.focus)
        << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_EQ(Access::Upload(dialog), step.upload);
    EXPECT_EQ(UploadRadio(dialog)->isChecked(), step.upload);
  }
  // And the restore starts from the keyboard.
  EXPECT_EQ(StartButton(dialog)->text(), "Download File");
  QTest::keyClick(StartButton(dialog), Qt::Key_Space);
  EXPECT_NE(WaitForBox(Q(k4950::kReminderText)), nullptr);
}

TEST_F(DialogAccess, EachProgressTextIsAnnouncedAsTheLinesName) {
  QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(ProgressText(dialog));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->text(QAccessible::Name), "Progress");
  // "Progress:" beside it is its label.
  bool labelled = false;
  for (const auto& [other, relation] : progress->relations(QAccessible::Label)) {
    labelled |= other->object() == Find<QLabel>(dialog, "IDC_PROGRESS_LABEL");
  }
  EXPECT_TRUE(labelled);

  const QStringList texts = {Q(k4950::kProgressSynchronising), "Synchronising...",
                             Q(k4950::kProgressUploading), ""};
  for (const QString& text : texts) {
    if (text == "Synchronising...") {
      dialog.OnTimer(IDT_PROGRESS);  // the animation's tick
    } else {
      Access::SetProgress(dialog, text);
    }
    EXPECT_EQ(progress->text(QAccessible::Name), text.isEmpty() ? "Progress" : text);
  }
  EXPECT_EQ(ProgressNames(dialog),
            QStringList({"Synchronising..", "Synchronising...", "Uploading...", "Progress"}));
  // The same text again is no news.
  Access::SetProgress(dialog, "");
  EXPECT_EQ(ProgressNames(dialog).size(), 4);
}

// A whole backup from the simulated instrument, as a screen reader hears it.
TEST_F(DialogTest, AnUploadIsAnnouncedPhaseByPhase) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  k4950::sim::Options instrument;
  instrument.serve = "configuration####";
  k4950::testing::SimPty sim(instrument);
  ASSERT_TRUE(sim.Started());
  RedirectLink link(sim.DevicePath());
  auto files = k4950::backup::MakeSystemFileSystem();
  CConfigDlg dialog(link, *files, {.syncTimeout = 5s, .progressPeriod = 5ms});
  FileNameBox(dialog)->setText(folder.filePath("unit.k4950"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  Announcements().clear();

  QTest::mouseClick(StartButton(dialog), Qt::LeftButton);
  ClickOk(WaitForBox(Q(k4950::kReminderText)));
  QMessageBox* complete = WaitForBox(Q(k4950::LoadString(IDS_UPLOAD_COMPLETE)));
  ASSERT_NE(complete, nullptr);
  const QStringList names = ProgressNames(dialog);
  ASSERT_FALSE(names.isEmpty());
  EXPECT_EQ(names.front(), "Synchronising..");
  EXPECT_TRUE(names.contains("Uploading...")) << names.join(", ").toStdString();
  EXPECT_EQ(names.back(),
            ProgressText(dialog)->text().isEmpty() ? "Progress" : ProgressText(dialog)->text());
  ClickOk(complete);
}

}  // namespace

#include "dialog_access_test.moc"
