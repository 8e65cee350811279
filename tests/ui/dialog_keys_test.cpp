// Keys as a platform delivers them: to a window, through the window system's
// path (as the display server hands them to the toolkit), with the press and
// the release of one key free to land in different windows and a key held
// down repeated into whichever window has the focus. And the time-out, which
// must never come early. Against the simulated instrument on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "backup/backup_file.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "tests/fixtures/sim_pty.h"
#include "tests/ui/ui_test_support.h"
#include "transfer/progress.h"

namespace {

using Access = ConfigDlgTestAccess;
using namespace k4950::uitest;
using namespace std::chrono_literals;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString Message(unsigned id) { return Q(k4950::LoadString(id)); }

std::string Configuration(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  return bytes + "####";
}

struct Key {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  friend void PrintTo(const Key& k, std::ostream* os) { *os << k.name; }
};

const Key kReturn{"Return", Qt::Key_Return, Qt::NoModifier, "\r"};
const Key kKeypadEnter{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, "\r"};
const Key kEscape{"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"};

enum class Direction { Upload, Download };

class DialogKeys : public DialogTest {
 protected:
  void Open(Direction direction, k4950::sim::Options instrument = {},
            k4950::TransferOptions options = {.syncTimeout = 5s, .progressPeriod = 5ms}) {
    ASSERT_TRUE(folder.isValid());
    config = Configuration(200);
    instrument.serve = config;
    sim.emplace(std::move(instrument));
    ASSERT_TRUE(sim->Started());
    link.emplace(sim->DevicePath());
    dialog = std::make_unique<CConfigDlg>(*link, *files, options);
    FileNameBox(*dialog)->setText(folder.filePath("unit.k4950"));
    if (direction == Direction::Download) {
      QFile file(folder.filePath("unit.k4950"));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(config.data(), qint64(config.size()));
    }
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    if (direction == Direction::Download) {
      QTest::mouseClick(DownloadRadio(*dialog), Qt::LeftButton);
    }
  }

  // One half of a keystroke, delivered to `window` by the window system.
  static void Send(QWindow* window, bool press, const Key& key, bool repeat = false) {
    ASSERT_NE(window, nullptr);
    QTest::simulateEvent(window, press, key.key, key.modifiers, QString::fromLatin1(key.text),
                         repeat);
  }

  // The window that has the focus as a window manager gives it: the newest
  // box on the screen, else the dialog.
  QWindow* FocusedWindow() const {
    const QList<QMessageBox*> boxes = VisibleBoxes();
    return boxes.isEmpty() ? dialog->windowHandle() : boxes.back()->windowHandle();
  }

  // The display server repeating a key that it takes as held down: a
  // release and a press at once, marked as repetitions, into the focused
  // window; each time until the dialog waits on the user again.
  void Repeat(const Key& key, int times) {
    for (int i = 0; i < times; ++i) {
      Send(FocusedWindow(), false, key, true);
      Send(FocusedWindow(), true, key, true);
      ASSERT_TRUE(WaitFor([&] {
        return !VisibleBoxes().isEmpty() || !Access::Transfer(*dialog).IsBusy();
      })) << "a transfer neither ended nor asked anything";
    }
  }

  int Transfers() const { return static_cast<int>(link->Names().size()); }

  QMessageBox* Completion(Direction direction, int deadlineMs = 5000) {
    return WaitForBox(
        Message(direction == Direction::Upload ? IDS_UPLOAD_COMPLETE : IDS_DOWNLOAD_COMPLETE),
        deadlineMs);
  }

  QTemporaryDir folder;
  std::string config;
  std::optional<k4950::testing::SimPty> sim;
  std::optional<RedirectLink> link;
  std::unique_ptr<k4950::backup::FileSystem> files = k4950::backup::MakeSystemFileSystem();
  std::unique_ptr<CConfigDlg> dialog;
};

// `xdotool key --window <reminder> Return`: the press reached the reminder,
// which closed on it; the release, sent to a window that was gone, was lost,
// and the display server repeated the key from then on. The dialog ran upload
// after upload, each "Upload Complete" closing itself.
class HeldKey : public DialogKeys,
                public ::testing::WithParamInterface<std::tuple<Direction, Key>> {};

TEST_P(HeldKey, StartsOneTransferAtItsReleaseAndClosesNoOtherBox) {
  const auto& [direction, key] = GetParam();
  Open(direction);
  QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
  QPointer<QMessageBox> reminder = WaitForBox(Q(k4950::kReminderText));
  ASSERT_NE(reminder, nullptr);

  Send(reminder->windowHandle(), true, key);
  Repeat(key, 8);
  EXPECT_EQ(Transfers(), 0) << "transfers started by one key held down";
  ASSERT_TRUE(reminder && reminder->isVisible())
      << "the reminder closed before the key was released";

  Send(reminder->windowHandle(), false, key);
  QPointer<QMessageBox> complete = Completion(direction);
  ASSERT_NE(complete, nullptr);
  // Held down again, or still held in the display server's view.
  Repeat(key, 8);
  EXPECT_TRUE(complete && complete->isVisible()) << "the completion box closed by itself";
  EXPECT_EQ(Transfers(), 1) << "one keystroke, one transfer";
  EXPECT_TRUE(dialog->isVisible());

  ClickOk(complete);
  ASSERT_TRUE(WaitFor([&] { return !Access::Transfer(*dialog).IsBusy(); }));
  EXPECT_EQ(Transfers(), 1);
  EXPECT_EQ(direction == Direction::Upload ? sim->Sim().Uploads() : sim->Sim().Downloads(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKey,
    ::testing::Combine(::testing::Values(Direction::Upload, Direction::Download),
                       ::testing::Values(kReturn, kKeypadEnter, kEscape)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Direction::Upload ? "Upload" : "Download") +
             std::get<1>(info.param).name;
    });

// A box acts on a keystroke at its release, and only on one whose press it
// received: a key pressed in the dialog before the box appeared is not the
// box's.
TEST_F(DialogKeys, AKeyPressedBeforeABoxAppearedDoesNotCloseIt) {
  k4950::sim::Options instrument;
  instrument.paced = true;
  Open(Direction::Upload, instrument);
  QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
  ClickOk(WaitForBox(Q(k4950::kReminderText)));
  ASSERT_TRUE(WaitFor([&] { return Access::Progress(*dialog) == "Uploading..."; }));

  Send(dialog->windowHandle(), true, kReturn);  // Start while it runs: nothing
  QPointer<QMessageBox> complete = Completion(Direction::Upload);
  ASSERT_NE(complete, nullptr);
  Send(complete->windowHandle(), false, kReturn);
  QCoreApplication::processEvents();
  ASSERT_TRUE(complete && complete->isVisible()) << "a release whose press it never had";

  // Its own keystroke closes it.
  Send(complete->windowHandle(), true, kReturn);
  ASSERT_TRUE(complete && complete->isVisible()) << "a box acts at the release";
  Send(complete->windowHandle(), false, kReturn);
  EXPECT_TRUE(!complete || !complete->isVisible());
  ASSERT_TRUE(WaitFor([&] { return !Access::Transfer(*dialog).IsBusy(); }));
  EXPECT_TRUE(VisibleBoxes().isEmpty());
  EXPECT_EQ(Transfers(), 1);
}

// The synchronisation time-out, measured from the click that started the
// transfer, never comes before its period: a coarse timer fires up to 5 %
// early, and one of 20 s or more at a whole second, as early as 19.5 s.
class TimeOut : public DialogKeys,
                public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(TimeOut, NeverComesBeforeItsPeriod) {
  const std::chrono::milliseconds period = GetParam();
  k4950::sim::Options instrument;
  instrument.silent = true;
  Open(Direction::Upload, instrument, {.syncTimeout = period, .progressPeriod = 50ms});
  QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
  QMessageBox* reminder = WaitForBox(Q(k4950::kReminderText));
  ASSERT_NE(reminder, nullptr);
  const auto clicked = std::chrono::steady_clock::now();
  ClickOk(reminder);
  QMessageBox* timeout = WaitForBox(Message(IDS_TIMEOUT), static_cast<int>(period.count()) + 5000);
  const auto elapsed = std::chrono::steady_clock::now() - clicked;
  ASSERT_NE(timeout, nullptr);
  EXPECT_GE(elapsed, period)
      << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
      << " ms";
  ClickOk(timeout);
}

INSTANTIATE_TEST_SUITE_P(Periods, TimeOut,
                         ::testing::Values(600ms, 700ms, 800ms, 900ms, 1000ms, 1100ms),
                         [](const auto& info) {
                           return std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
