// The main dialog on its own: how it opens, the port list, the direction,
// the progress animation, Browse, the keys and the menu. Its layout is
// checked in dialog_layout_test.cpp.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QMenu>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dialog/dialog_logic.h"
#include "dialog/help_text.h"
#include "res/resource.h"
#include "serial/port_names.h"
#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "tests/fixtures/fake_sysfs.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/ui/ui_test_support.h"
#include "transfer/progress.h"
#include "ui/config_dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/message_boxes.h"

namespace {

using Access = ConfigDlgTestAccess;
using namespace k4950::uitest;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// An environment variable set for the length of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, QFile::encodeName(value).constData(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A dialog on a fake port and fake files, shown and active.
class Dialog : public DialogTest {
 protected:
  void SetUp() override {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }

  k4950::testing::FakeLine line;
  k4950::testing::FakeLink link{line};
  k4950::testing::FakeFileSystem files;
  RecordingShell shell;
  CConfigDlg dialog{link, files, k4950::TransferOptions{}, shell.Hooks()};
};

TEST_F(DialogTest, OpensInTheUploadDirectionOnCom1WithTheStartButtonFocused) {
  RecordingShell shell;
  CConfigDlg dialog{shell.Hooks()};  // the program's own: the machine's ports and files
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

  EXPECT_TRUE(UploadRadio(dialog)->isChecked());
  EXPECT_FALSE(DownloadRadio(dialog)->isChecked());
  EXPECT_EQ(StartButton(dialog)->text(), "Upload File");
  EXPECT_EQ(BrowseButton(dialog)->text(), "Save as...");
  EXPECT_EQ(FileNameBox(dialog)->text(), QString::fromStdString(k4950::ui::DefaultFileName()));
  EXPECT_EQ(PortList(dialog)->count(), 256);
  EXPECT_EQ(PortList(dialog)->currentText(), "COM1");
  EXPECT_EQ(Access::Port(dialog), "COM1:");
  EXPECT_EQ(ProgressText(dialog)->text(), "");
  EXPECT_EQ(Access::Progress(dialog), "");
  EXPECT_EQ(dialog.windowTitle(), "K4950 PC Configuration Backup");
  EXPECT_EQ(QApplication::focusWidget(), StartButton(dialog));
  EXPECT_TRUE(StartButton(dialog)->isDefault());
  EXPECT_EQ(Access::Icon(dialog).cacheKey(), shell.icon.cacheKey()) << "the shell's icon";
  EXPECT_EQ(dialog.windowIcon().cacheKey(), Access::Icon(dialog).cacheKey());
  EXPECT_FALSE(Access::Transfer(dialog).IsBusy());
  EXPECT_TRUE(VisibleBoxes().isEmpty());
}

TEST_F(Dialog, PortListDropsDownBelowTheBoxWithAFewEntriesAndAScrollBar) {
  k4950::ui::PortComboBox* list = PortList(dialog);
  list->showPopup();
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
  const QRect popup = view->window()->geometry();
  const QRect box(list->mapToGlobal(QPoint(0, 0)), list->size());
  EXPECT_GE(popup.top(), box.bottom()) << "below the box, not over it";
  const QRect opened = k4950::ui::DialogUnits(dialog.font()).ToPixels(k4950::ui::kPortRect);
  // As many entries as the template's opened height holds in lines of the font.
  const int lines = (opened.height() - list->height()) / QFontMetrics(dialog.font()).height();
  EXPECT_EQ(list->maxVisibleItems(), std::max(1, lines));
  EXPECT_GE(lines, 3);
  const int rowHeight = view->sizeHintForRow(0);
  EXPECT_LE(view->viewport()->height(), (list->maxVisibleItems() + 1) * rowHeight);
  EXPECT_TRUE(view->verticalScrollBar()->isVisible());
  list->hidePopup();
}

TEST_F(Dialog, ClicksInsideAFrameReachTheControlsItFrames) {
  QTest::mouseClick(DownloadRadio(dialog), Qt::LeftButton);
  EXPECT_TRUE(DownloadRadio(dialog)->isChecked());
  const QPoint inRadio = DownloadRadio(dialog)->geometry().center();
  EXPECT_EQ(dialog.childAt(inRadio), DownloadRadio(dialog));
  EXPECT_EQ(dialog.childAt(PortList(dialog)->geometry().center()), PortList(dialog));
}

TEST_F(Dialog, EveryControlHasAnAccessibleName) {
  for (QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isWindow()) continue;  // the menu and boxes are windows of their own
    SCOPED_TRACE(control->objectName().toStdString());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
  }
}

// Qt names a combo box by its value on Linux: a screen reader heard "COM1"
// and never what the box is for.
TEST_F(Dialog, ThePortListIsNamedPortWithTheChosenEntryAsItsValue) {
  k4950::ui::PortComboBox* list = PortList(dialog);
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->role(), QAccessible::ComboBox);
  EXPECT_EQ(box->text(QAccessible::Name), "Port");
  EXPECT_EQ(box->text(QAccessible::Value), "COM1");
  list->setCurrentIndex(6);
  EXPECT_EQ(box->text(QAccessible::Name), "Port");
  EXPECT_EQ(box->text(QAccessible::Value), "COM7");
  // Its one child is the list, named too, with an entry for each port.
  ASSERT_EQ(box->childCount(), 1);
  QAccessibleInterface* entries = box->child(0);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(entries->object(), list->view());
  EXPECT_EQ(box->indexOfChild(entries), 0);
  EXPECT_EQ(entries->role(), QAccessible::List);
  EXPECT_EQ(entries->text(QAccessible::Name), "Port");
  EXPECT_EQ(entries->childCount(), 256);
  EXPECT_EQ(entries->child(9)->text(QAccessible::Name), "COM10");
  // Its action opens and closes the list, as Qt's own does.
  ASSERT_NE(box->actionInterface(), nullptr);
  box->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  ASSERT_TRUE(WaitFor([&] { return list->view()->isVisible(); }));
  EXPECT_TRUE(box->state().expanded);
  box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(WaitFor([&] { return !list->view()->isVisible(); }));
  EXPECT_TRUE(box->state().collapsed);
  // Once described, the box's description is its entry's tooltip.
  EXPECT_EQ(box->text(QAccessible::Description), list->itemData(6, Qt::ToolTipRole).toString());
  EXPECT_FALSE(box->text(QAccessible::Description).isEmpty());
}

TEST_F(Dialog, PortListHoldsCom1ToCom256InNumericOrder) {
  ASSERT_EQ(PortList(dialog)->count(), 256);
  for (int index = 0; index < 256; ++index) {
    ASSERT_EQ(PortList(dialog)->itemText(index), QStringLiteral("COM%1").arg(index + 1));
  }
  EXPECT_EQ(PortList(dialog)->itemText(8), "COM9");
  EXPECT_EQ(PortList(dialog)->itemText(9), "COM10");
  EXPECT_EQ(PortList(dialog)->itemText(255), "COM256");
}

TEST_F(Dialog, ChoosingAPortByMouseOrSteppingWithArrowKeysSetsThePortName) {
  k4950::ui::PortComboBox* list = PortList(dialog);
  // Opened from the keyboard, so that the click that chooses is not taken
  // for the end of the click that opened it.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
  const QModelIndex com10 = view->model()->index(9, 0);
  view->scrollTo(com10);
  const QPoint at = view->visualRect(com10).center();
  QTest::mouseMove(view->viewport(), at);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
  EXPECT_EQ(list->currentText(), "COM10");
  EXPECT_EQ(Access::Port(dialog), "COM10:");

  const struct {
    Qt::Key key;
    const char* port;
  } steps[] = {{Qt::Key_Down, "COM11:"}, {Qt::Key_Down, "COM12:"}, {Qt::Key_Up, "COM11:"},
               {Qt::Key_End, "COM256:"}, {Qt::Key_Up, "COM255:"},  {Qt::Key_Home, "COM1:"}};
  list->setFocus();
  for (const auto& step : steps) {
    QTest::keyClick(list, step.key);
    EXPECT_EQ(Access::Port(dialog), step.port);
    EXPECT_EQ(Access::Port(dialog), list->currentText() + ":");
  }
}

TEST_F(Dialog, EachPortEntryNamesItsDeviceOnceTheListOpens) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
  k4950::os::OsError error;
  auto registration = k4950::serial::RegisterComPort(5, "/dev/null", error);
  ASSERT_TRUE(registration) << error.text;

  k4950::ui::PortComboBox* list = PortList(dialog);
  EXPECT_FALSE(list->itemData(4, Qt::ToolTipRole).isValid()) << "nothing resolved at start-up";
  list->showPopup();
  ASSERT_TRUE(WaitFor([&] { return list->view()->isVisible(); }));
  EXPECT_EQ(list->itemData(4, Qt::ToolTipRole).toString(), "/dev/null (registered)");
  EXPECT_EQ(list->itemData(255, Qt::ToolTipRole).toString(),
            QString::fromStdString(k4950::serial::DescribeComPort(256)));
  list->hidePopup();

  // The closed list tells of the entry chosen.
  list->setCurrentIndex(4);
  QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), list->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(list, &ask);
  EXPECT_EQ(QToolTip::text(), "/dev/null (registered)");
  QToolTip::hideText();
}

// The machine as a fake sysfs tree with a UART and a USB adapter, and the
// simulator registered as COM1.
TEST_F(Dialog, TheOpenedListSaysWhatEachEntryDesignatesAndOpensWideEnoughForIt) {
  QTemporaryDir machine;
  ASSERT_TRUE(machine.isValid());
  const std::filesystem::path root = machine.path().toStdString();
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  ScopedEnv xdg("XDG_RUNTIME_DIR", QString::fromStdString((root / "runtime").string()));
  k4950::testing::FakeSysfs sysfs(root / "sys", root / "dev");
  sysfs.Write(sysfs.AddTty("ttyS0", "pnp0/00:04", "4:64") / "type", "4");
  sysfs.SetDriver("pnp0/00:04", "serial");
  sysfs.AddUsbDevice("usb1/1-1", {"FTDI", "FT232R USB UART", "0403", "6001", "A50285BI"});
  sysfs.AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
  k4950::testing::PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  k4950::os::OsError error;
  auto registration = k4950::serial::RegisterComPort(1, pty.SlavePath(), error);
  ASSERT_TRUE(registration) << error.text;
  const QString pts = QString::fromStdString(pty.SlavePath()).mid(5);  // past "/dev/"

  k4950::ui::PortComboBox* list = PortList(dialog);
  list->SetSystemRoots({root / "sys", root / "proc", root / "dev"});
  // The adapter is closed to this user; the rest are open.
  list->SetAccessCheck([](const std::string& device) -> std::optional<std::string> {
    if (device == "/dev/ttyUSB0") return "no access: not in group dialout";
    return std::nullopt;
  });
  QAbstractItemView* view = list->view();
  // What the opened list shows of each entry, and what a screen reader
  // reads of it: the list's own accessible rows.
  const auto shown = [&](int index) {
    const QVariant text = list->itemData(index, k4950::ui::PortComboBox::kListTextRole);
    return text.isValid() ? text.toString() : list->itemText(index);
  };
  const auto read = [&](int index, QAccessible::Text what = QAccessible::Name) {
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(view);
    return rows && rows->child(index) ? rows->child(index)->text(what) : QString();
  };
  const auto tooltip = [&](int index) { return list->itemData(index, Qt::ToolTipRole).toString(); };
  const auto open = [&] {
    list->hidePopup();
    list->showPopup();
    return WaitFor([&] { return view->isVisible(); });
  };

  ASSERT_TRUE(open());
  EXPECT_EQ(shown(0), "COM1 simulator (" + pts + ")");
  EXPECT_EQ(shown(1), "COM2 FT232R USB UART (ttyUSB0) (no access: not in group dialout)");
  EXPECT_EQ(shown(2), "COM3");
  EXPECT_FALSE(list->itemData(2, k4950::ui::PortComboBox::kListTextRole).isValid());
  EXPECT_EQ(shown(255), "COM256");
  EXPECT_EQ(tooltip(0), "/dev/" + pts + " (registered)");
  EXPECT_EQ(tooltip(1), "/dev/ttyUSB0, FTDI FT232R USB UART (no access: not in group dialout)");
  EXPECT_EQ(tooltip(2), "COM3 designates no serial device");
  // A screen reader reads each entry as the list shows it, and its tooltip.
  for (int index : {0, 1, 2}) {
    EXPECT_EQ(read(index), shown(index));
    EXPECT_EQ(read(index, QAccessible::Description), tooltip(index));
  }
  // The box and the port name keep the plain entry, also for a port that
  // is marked.
  EXPECT_EQ(list->currentText(), "COM1");
  EXPECT_EQ(Access::Port(dialog), "COM1:");
  list->hidePopup();
  list->setCurrentIndex(1);
  EXPECT_EQ(list->currentText(), "COM2");
  EXPECT_EQ(Access::Port(dialog), "COM2:");
  QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), list->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(list, &ask);
  EXPECT_EQ(QToolTip::text(), tooltip(1));
  QToolTip::hideText();
  list->setCurrentIndex(0);

  // Each text fits the opened list beside its scroll bar, which is wider
  // than the box.
  QStyleOptionViewItem option;
  option.initFrom(view);
  for (int index : {0, 1}) {
    const QModelIndex entry = view->model()->index(index, 0);
    EXPECT_GE(view->viewport()->width(), view->itemDelegate()->sizeHint(option, entry).width())
        << shown(index).toStdString();
    EXPECT_GE(view->viewport()->width(),
              QFontMetrics(view->font()).horizontalAdvance(shown(index)));
  }
  EXPECT_GT(view->window()->width(), list->width());

  // Re-read each time it opens: an adapter plugged in since shows, one
  // unplugged goes.
  sysfs.AddUsbDevice("usb1/1-2", {"Raspberry Pi", "Pico", "2e8a", "000a", "E660"});
  sysfs.AddTty("ttyACM0", "usb1/1-2/1-2:1.0/ttyACM0");
  ASSERT_TRUE(open());
  EXPECT_EQ(shown(2), "COM3 Pico (ttyACM0)");
  sysfs.RemoveTty("ttyUSB0");
  ASSERT_TRUE(open());
  EXPECT_EQ(shown(1), "COM2 Pico (ttyACM0)");
  EXPECT_EQ(shown(2), "COM3");
  EXPECT_EQ(read(2), "COM3");
  registration.Release();
  ASSERT_TRUE(open());
  EXPECT_EQ(shown(0), "COM1 serial (ttyS0)");
  list->hidePopup();
}

TEST_F(Dialog, CaptionsAndDirectionFollowTheRadioButtons) {
  const struct {
    QRadioButton* (*radio)(const QWidget&);
    const char* start;
    const char* browse;
    bool upload;
  } steps[] = {
      {DownloadRadio, "Download File", "Open file...", false},
      {DownloadRadio, "Download File", "Open file...", false},  // again: the same
      {UploadRadio, "Upload File", "Save as...", true},
      {DownloadRadio, "Download File", "Open file...", false},
  };
  for (const auto& step : steps) {
    QTest::mouseClick(step.radio(dialog), Qt::LeftButton);
    EXPECT_TRUE(step.radio(dialog)->isChecked());
    EXPECT_EQ(StartButton(dialog)->text(), step.start);
    EXPECT_EQ(BrowseButton(dialog)->text(), step.browse);
    EXPECT_EQ(Access::Upload(dialog), step.upload);
  }
  // From the keyboard: the arrow keys move the mark, and the direction with it.
  QTest::keyClick(DownloadRadio(dialog), Qt::Key_Up);
  EXPECT_TRUE(UploadRadio(dialog)->isChecked());
  EXPECT_TRUE(Access::Upload(dialog));
  EXPECT_EQ(StartButton(dialog)->text(), "Upload File");
}

struct Tick {
  const char* before;
  const char* after;
};

class ProgressAnimation : public Dialog, public ::testing::WithParamInterface<Tick> {};

TEST_P(ProgressAnimation, OneTickShowsTheNextText) {
  Access::SetProgress(dialog, GetParam().before);
  dialog.OnTimer(IDT_PROGRESS);
  EXPECT_EQ(Access::Progress(dialog), GetParam().after);
  EXPECT_EQ(ProgressText(dialog)->text(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Texts, ProgressAnimation,
                         ::testing::Values(Tick{"Synchronising..", "Synchronising..."},
                                           Tick{"Synchronising...", "Synchronising...."},
                                           Tick{"Synchronising....", "Synchronising....."},
                                           Tick{"Synchronising.....", "Synchronising.."},
                                           Tick{"", "Synchronising.."},
                                           Tick{"Uploading...", "Synchronising.."},
                                           Tick{"Downloading...", "Synchronising.."},
                                           Tick{"synchronising..", "Synchronising.."},
                                           Tick{"Synchronising.", "Synchronising.."}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Dialog, TheAnimationCyclesThroughFourTextsThatFitTheProgressLine) {
  Access::SetProgress(dialog, Q(k4950::kProgressSynchronising));
  const QFontMetrics metrics(ProgressText(dialog)->font());
  QStringList seen;
  for (int tick = 0; tick < 4; ++tick) {
    dialog.OnTimer(IDT_PROGRESS);
    seen << Access::Progress(dialog);
    EXPECT_LE(metrics.horizontalAdvance(Access::Progress(dialog)), ProgressText(dialog)->width());
  }
  EXPECT_EQ(seen, QStringList({"Synchronising...", "Synchronising....", "Synchronising.....",
                               "Synchronising.."}));
}

// Browse, in each direction, from a home folder of the test's own.
class Browse : public Dialog, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    Dialog::SetUp();
    if (!GetParam()) QTest::mouseClick(DownloadRadio(dialog), Qt::LeftButton);
    QFile existing(home.filePath("kept.k4950"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  }

  QFileDialog* OpenChooser() {
    QTest::mouseClick(BrowseButton(dialog), Qt::LeftButton);
    QFileDialog* chooser = nullptr;
    WaitFor([&] {
      chooser = dialog.findChild<QFileDialog*>();
      return chooser && chooser->isVisible();
    });
    return chooser;
  }

  // Puts a name in the chooser's name box and presses Enter (set, not typed,
  // so that no completion list takes the Enter).
  static void Choose(QFileDialog* chooser, const QString& name) {
    auto* edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  QTemporaryDir home;
  ScopedEnv homeEnv{"HOME", home.path()};
};

TEST_P(Browse, OpensTheChooserOfTheDirectionInTheHomeFolderWithTheOneFilter) {
  QFileDialog* chooser = OpenChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->acceptMode(), GetParam() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  EXPECT_EQ(chooser->nameFilters(), QStringList{"Config Files (*.k4950)"});
  EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
  EXPECT_TRUE(chooser->defaultSuffix().isEmpty());
  EXPECT_TRUE(chooser->isModal());
  chooser->reject();
}

TEST_P(Browse, ANewNameIsTakenOnlyBySaveAnExistingFileByBoth) {
  QFileDialog* chooser = OpenChooser();
  ASSERT_NE(chooser, nullptr);
  QPointer<QFileDialog> guard(chooser);
  // The open form refuses a file that does not exist, and says so in a box
  // of its own.
  OnShown refusal(
      [chooser](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->parent() == chooser; },
      [](QWidget* w) { static_cast<QMessageBox*>(w)->accept(); });
  Choose(chooser, "fresh");
  if (GetParam()) {
    // Saved as typed: the extension is added when a transfer starts.
    ASSERT_TRUE(WaitFor([&] { return guard.isNull() || !guard->isVisible(); }));
    EXPECT_EQ(FileNameBox(dialog)->text(), QDir(home.path()).filePath("fresh"));
    EXPECT_EQ(Access::FileName(dialog), FileNameBox(dialog)->text());
    EXPECT_EQ(refusal.Count(), 0);
    return;
  }
  EXPECT_EQ(refusal.Count(), 1);
  ASSERT_FALSE(guard.isNull());
  EXPECT_TRUE(guard->isVisible());
  Choose(guard, "kept.k4950");
  ASSERT_TRUE(WaitFor([&] { return guard.isNull() || !guard->isVisible(); }));
  EXPECT_EQ(QFileInfo(FileNameBox(dialog)->text()).canonicalFilePath(),
            QFileInfo(home.filePath("kept.k4950")).canonicalFilePath());
}

TEST_P(Browse, CancelEmptiesTheFileNameBox) {
  ASSERT_FALSE(FileNameBox(dialog)->text().isEmpty());
  QFileDialog* chooser = OpenChooser();
  ASSERT_NE(chooser, nullptr);
  QTest::keyClick(chooser, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return FileNameBox(dialog)->text().isEmpty(); }));
  EXPECT_TRUE(Access::FileName(dialog).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Directions, Browse, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Save" : "Open"; });

TEST_F(Dialog, EnterInTheFileNameBoxPressesTheStartButton) {
  FileNameBox(dialog)->setFocus();
  QTest::keyClick(FileNameBox(dialog), Qt::Key_Return);
  QMessageBox* reminder = WaitForBox(Q(k4950::kReminderText));
  ASSERT_NE(reminder, nullptr);
  EXPECT_TRUE(dialog.isVisible());
  reminder->reject();
}

TEST_F(Dialog, EscEndsTheDialog) {
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The window manager keeps the title bar's menu to itself on Linux: the
// About item comes in a menu of the dialog's own, chosen already, so that
// Return opens the box.
TEST_F(Dialog, RightClickTheMenuKeyShiftF10AndAltSpaceOfferTheAboutItemChosen) {
  auto* menu = dialog.findChild<QMenu*>(QStringLiteral("SystemMenu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), "&About K4950 PC Config...");
  const struct {
    const char* name;
    std::function<void()> ask;
  } ways[] = {
      {"right-click",
       [&] {
         QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 dialog.mapToGlobal(QPoint(5, 5)));
         QApplication::sendEvent(&dialog, &click);
       }},
      {"the Menu key",
       [&] {
         QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                               dialog.mapToGlobal(QPoint(5, 5)));
         QApplication::sendEvent(StartButton(dialog), &key);
       }},
      {"Shift+F10", [&] { QTest::keyClick(&dialog, Qt::Key_F10, Qt::ShiftModifier); }},
      {"Alt+Space", [&] { QTest::keyClick(&dialog, Qt::Key_Space, Qt::AltModifier); }},
  };
  int opened = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.ask();
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->activeAction(), menu->actions().front());
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(shell.abouts, ++opened);
    EXPECT_EQ(shell.lastParent, &dialog);
    ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }));
  }
}

// F1's help names the ways to the About box that the test above takes.
TEST(DialogHelp, SaysWhereTheAboutBoxIs) {
  const std::string help = k4950::ui::HelpText();
  const std::size_t about = help.find("\nAbout - ");
  ASSERT_NE(about, std::string::npos) << help;
  const std::string line = help.substr(about + 1, help.find('\n', about + 1) - about - 1);
  for (const char* way : {"right-click", "Shift+F10", "the Menu key", "Return opens it"}) {
    EXPECT_NE(line.find(way), std::string::npos) << way << " in: " << line;
  }
  EXPECT_EQ(line.find("Alt+Space"), std::string::npos) << "the window manager's, not ours";
}

TEST_F(Dialog, OnlyTheAboutCommandOpensTheAboutBox) {
  dialog.OnSysCommand(IDM_ABOUTBOX);
  dialog.OnSysCommand(IDM_ABOUTBOX | 0x000F);  // the low bits are the system's
  EXPECT_EQ(shell.abouts, 2);
  EXPECT_EQ(shell.lastParent, &dialog) << "over the dialog";
  dialog.OnSysCommand(0xF060);  // SC_CLOSE is not ours
  dialog.OnSysCommand(0x0020);
  EXPECT_EQ(shell.abouts, 2);
  EXPECT_EQ(shell.helps, 0);
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(Dialog, F1ShowsTheHelp) {
  QTest::keyClick(&dialog, Qt::Key_F1);
  EXPECT_EQ(shell.helps, 1);
  EXPECT_EQ(shell.lastParent, &dialog) << "over the dialog";
  EXPECT_EQ(shell.abouts, 0);
  EXPECT_TRUE(dialog.isVisible());
}

// A dialog made without a shell has no About box and no help to show: the
// command, the menu item and F1 do nothing, and the dialog goes on.
TEST_F(DialogTest, WithoutAShellTheAboutCommandAndF1DoNothing) {
  k4950::testing::FakeLine line;
  k4950::testing::FakeLink link{line};
  k4950::testing::FakeFileSystem files;
  CConfigDlg dialog{link, files, k4950::TransferOptions{}};
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  dialog.OnSysCommand(IDM_ABOUTBOX);
  auto* menu = dialog.findChild<QMenu*>(QStringLiteral("SystemMenu"));
  ASSERT_NE(menu, nullptr);
  menu->actions().front()->trigger();
  QTest::keyClick(&dialog, Qt::Key_F1);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(Access::Icon(dialog).isNull());
}

}  // namespace
