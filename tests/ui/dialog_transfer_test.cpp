// Transfers from the dialog, against the simulated instrument on a
// pseudo-terminal opened with the machine's own serial backend: the reminder,
// both directions to their completion box, the time-out, Stop in each phase,
// Start during a transfer, and the dialog closed mid-transfer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "dialog/dialog_logic.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "serial/serial_port.h"
#include "tests/fixtures/sim_pty.h"
#include "tests/ui/ui_test_support.h"
#include "transfer/progress.h"
#include "ui/message_boxes.h"

namespace {

using Access = ConfigDlgTestAccess;
using k4950::TransferEnd;
using namespace k4950::uitest;
using namespace std::chrono_literals;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString Message(unsigned id) { return Q(k4950::LoadString(id)); }

// A configuration of `size` bytes with its end marker, and no '#' before it.
std::string Configuration(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  return bytes + "####";
}

class DialogTransfer : public DialogTest {
 protected:
  // The instrument, the dialog on it, and a backup file name in a folder of
  // the test's own. Unpaced unless asked.
  void Open(k4950::sim::Options instrument = {}, k4950::TransferOptions options = {},
            std::string device = "") {
    ASSERT_TRUE(folder.isValid());
    sim.emplace(std::move(instrument));
    ASSERT_TRUE(sim->Started());
    link.emplace(device.empty() ? sim->DevicePath() : device);
    dialog = std::make_unique<CConfigDlg>(*link, *files, options);
    QObject::connect(dialog.get(), &CConfigDlg::ProgressTextChanged,
                     [this](const QString& text) { progress.push_back(text); });
    FileNameBox(*dialog)->setText(BackupPath());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  }

  QString BackupPath() const { return folder.filePath("unit.k4950"); }

  std::optional<std::string> Backup() const {
    QFile file(BackupPath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
  }

  std::optional<std::string> Partial() const {
    QFile file(BackupPath() + ".partial");
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
  }

  void WriteBackup(const std::string& content) {
    QFile file(BackupPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content.data(), qint64(content.size())), qint64(content.size()));
  }

  // Presses the start button and answers the reminder.
  void Start() {
    const auto boxesBefore = VisibleBoxes().size();
    QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
    QMessageBox* reminder = WaitForBox(Q(k4950::kReminderText));
    ASSERT_NE(reminder, nullptr);
    EXPECT_EQ(VisibleBoxes().size(), boxesBefore + 1);
    ClickOk(reminder);
  }

  bool WaitForProgress(std::string_view text) {
    return WaitFor([&] { return Access::Progress(*dialog) == Q(text); });
  }

  bool PortReleased() {
    return sim->Sim().WaitUntil([](const auto& s) { return s.PortOpens() == 0; }, 5s);
  }

  // The state every end of a transfer leaves, and keeps once everything
  // posted has been handled.
  void ExpectIdle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Access::Transfer(*dialog).IsBusy());
    EXPECT_EQ(Access::Progress(*dialog), "");
    EXPECT_EQ(ProgressText(*dialog)->text(), "");
    EXPECT_FALSE(Access::TimerArmed(*dialog, IDT_TIMEOUT));
    EXPECT_FALSE(Access::TimerArmed(*dialog, IDT_PROGRESS));
    EXPECT_TRUE(PortReleased());
  }

  static void ExpectStringTableBox(QMessageBox* box) {
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), k4950::ui::ApplicationCaption());
    EXPECT_EQ(box->windowTitle(), "ui_dialog_transfer_test");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(AnswerButtons(box), 1) << "OK is the only answer";
    EXPECT_TRUE(box->isModal());
  }

  // The reason stands under the program's text, in plain sight and as it
  // is: no details to open, nothing in it taken for markup.
  static void ExpectReasonInSight(QMessageBox* box, const QString& reason) {
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->detailedText().isEmpty()) << "nothing behind a details button";
    EXPECT_EQ(box->informativeText(), reason);
    QLabel* main = box->findChild<QLabel*>("qt_msgbox_label");
    QLabel* under = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(under->isVisible());
    EXPECT_EQ(under->text(), reason);
    EXPECT_EQ(under->textFormat(), Qt::PlainText);
    EXPECT_GE(under->mapTo(box, QPoint(0, 0)).y(), main->mapTo(box, main->rect().bottomLeft()).y())
        << "under the text";
  }

  // The buttons that close the box (the details toggle is not one).
  static int AnswerButtons(QMessageBox* box) {
    int answers = 0;
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) != QMessageBox::ActionRole) ++answers;
    }
    return answers;
  }

  QTemporaryDir folder;
  std::optional<k4950::testing::SimPty> sim;
  std::optional<RedirectLink> link;
  std::unique_ptr<k4950::backup::FileSystem> files = k4950::backup::MakeSystemFileSystem();
  std::unique_ptr<CConfigDlg> dialog;
  QStringList progress;  // every text the progress line showed
};

TEST_F(DialogTransfer, TheReminderComesFirstAndTheTransferStartsWhenItIsDismissed) {
  Open();
  QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
  QMessageBox* reminder = WaitForBox(Q(k4950::kReminderText));
  ASSERT_NE(reminder, nullptr);
  EXPECT_EQ(reminder->windowTitle(), "Check K4950 Mode");
  EXPECT_EQ(reminder->icon(), QMessageBox::Warning);
  EXPECT_EQ(reminder->buttons().size(), 1);
  EXPECT_TRUE(reminder->isModal());
  EXPECT_TRUE(link->Names().empty()) << "nothing opened before the reminder is dismissed";
  EXPECT_FALSE(Access::Transfer(*dialog).IsBusy());

  // Closed any way at all, the reminder starts the transfer.
  QTest::keyClick(reminder, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !link->Names().empty(); }));
  ClickOk(WaitForBox(Message(IDS_UPLOAD_COMPLETE)));
}

TEST_F(DialogTransfer, UploadStoresTheConfigurationAndReportsCompletion) {
  k4950::sim::Options instrument;
  instrument.serve = Configuration(300);
  instrument.paced = true;
  Open(instrument, {.syncTimeout = 5s, .progressPeriod = 2ms});
  PortList(*dialog)->setCurrentIndex(6);
  Start();

  QMessageBox* complete = WaitForBox(Message(IDS_UPLOAD_COMPLETE));
  ExpectStringTableBox(complete);
  EXPECT_TRUE(complete->informativeText().isEmpty());
  // Until the box is dismissed the transfer holds the port and its text.
  EXPECT_TRUE(Access::Transfer(*dialog).IsBusy());
  EXPECT_EQ(Access::Progress(*dialog), "Uploading...");
  EXPECT_EQ(sim->Sim().PortOpens(), 1);
  ClickOk(complete);

  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::Completed);
  ExpectIdle();
  EXPECT_EQ(Backup(), instrument.serve);
  EXPECT_EQ(link->Names(), std::vector<std::string>{"COM7:"});
  // Synchronising first; once "Uploading..." shows, nothing but the final
  // clearing follows it.
  ASSERT_GE(progress.size(), 3);
  EXPECT_EQ(progress.front(), "Synchronising..");
  const auto uploading = progress.indexOf("Uploading...");
  ASSERT_GE(uploading, 0);
  EXPECT_EQ(progress.mid(uploading), QStringList({"Uploading...", ""}));
}

TEST_F(DialogTransfer, DownloadSendsTheBackupAndReportsCompletion) {
  Open({}, {.syncTimeout = 5s, .progressPeriod = 2ms});
  const std::string backup = Configuration(200);
  WriteBackup(backup);
  QTest::mouseClick(DownloadRadio(*dialog), Qt::LeftButton);
  Start();

  QMessageBox* complete = WaitForBox(Message(IDS_DOWNLOAD_COMPLETE));
  ExpectStringTableBox(complete);
  EXPECT_EQ(Access::Progress(*dialog), "Downloading...");
  ClickOk(complete);

  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::Completed);
  ExpectIdle();
  EXPECT_TRUE(sim->Sim().WaitUntil([](const auto& s) { return s.Downloads() == 1; }, 5s));
  EXPECT_EQ(sim->Sim().Stored(), backup + "#") << "the backup, and one '#' to end it";
  const auto downloading = progress.indexOf("Downloading...");
  ASSERT_GE(downloading, 0);
  EXPECT_EQ(progress.mid(downloading), QStringList({"Downloading...", ""}));
}

// Typed without its extension, the name gains it: the box says which file
// now holds the backup.
TEST_F(DialogTransfer, CompletionNamesTheFileWhenItIsNotTheNameTyped) {
  Open();
  FileNameBox(*dialog)->setText(folder.filePath("unit"));
  Start();
  QMessageBox* complete = WaitForBox(Message(IDS_UPLOAD_COMPLETE));
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->text(), Message(IDS_UPLOAD_COMPLETE));
  ExpectReasonInSight(complete, "Backup file: " + BackupPath());
  ClickOk(complete);
  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Backup(), k4950::sim::SampleConfiguration());
}

// A file that no upload stores is refused, with the reason under the
// message, and the instrument hears nothing of it.
TEST_F(DialogTransfer, DownloadOfAnIncompleteBackupIsRefusedWithTheReasonInSight) {
  Open();
  WriteBackup("cfg##");
  QTest::mouseClick(DownloadRadio(*dialog), Qt::LeftButton);
  Start();

  QMessageBox* refused = WaitForBox(Message(IDS_NOT_A_BACKUP));
  ASSERT_NE(refused, nullptr);
  ExpectStringTableBox(refused);
  EXPECT_TRUE(refused->informativeText().contains("ends in 2 '#'"))
      << refused->informativeText().toStdString();
  ExpectReasonInSight(refused, refused->informativeText());
  ClickOk(refused);
  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::NotABackup);
  ExpectIdle();
  EXPECT_EQ(sim->Sim().Received(), "");
  EXPECT_EQ(Backup(), "cfg##");
}

// A folder's name asks for a file name; it never becomes ".k4950" there.
TEST_F(DialogTransfer, UploadToAFoldersNameAsksForADestination) {
  Open();
  FileNameBox(*dialog)->setText(folder.path() + "/");
  Start();

  QMessageBox* refused = WaitForBox(Message(IDS_NEED_DIRECTORY));
  ASSERT_NE(refused, nullptr);
  ExpectStringTableBox(refused);
  ClickOk(refused);
  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::NeedDirectory);
  ExpectIdle();
  EXPECT_EQ(sim->Sim().Received(), "");
  EXPECT_FALSE(QFile::exists(folder.filePath(".k4950")));
}

TEST_F(DialogTransfer, TimeOutClearsTheProgressThenReportsAndKeepsTheEarlierBackup) {
  k4950::sim::Options instrument;
  instrument.silent = true;
  Open(instrument, {.syncTimeout = 400ms, .progressPeriod = 50ms});
  WriteBackup("earlier backup####");
  Start();

  QMessageBox* timeout = WaitForBox(Message(IDS_TIMEOUT));
  ExpectStringTableBox(timeout);
  // By the time the message shows, the transfer has ended.
  EXPECT_EQ(Access::Progress(*dialog), "");
  EXPECT_EQ(ProgressText(*dialog)->text(), "");
  EXPECT_FALSE(Access::Transfer(*dialog).IsBusy());
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::Stopped);
  EXPECT_TRUE(PortReleased());
  // The animation ran while it waited.
  EXPECT_TRUE(progress.contains("Synchronising..."));
  EXPECT_EQ(progress.back(), "");
  ClickOk(timeout);
  ExpectIdle();
  EXPECT_TRUE(VisibleBoxes().isEmpty()) << "the time-out is reported once";
  EXPECT_EQ(Backup(), "earlier backup####");
}

TEST_F(DialogTransfer, PortFailureShowsTheSystemsReasonAndTheWorkerWaitsForTheBox) {
  // A name that looks like markup is shown as it is.
  Open({}, {}, "/dev/<b>k4950-no-such-port</b>");
  Start();
  QMessageBox* failed = WaitForBox(Message(IDS_PORT_OPEN_FAILED));
  ExpectStringTableBox(failed);
  EXPECT_TRUE(failed->informativeText().contains("/dev/<b>k4950-no-such-port</b>"))
      << failed->informativeText().toStdString();
  EXPECT_EQ(failed->text(), Message(IDS_PORT_OPEN_FAILED)) << "the program's own text, unchanged";
  ExpectReasonInSight(failed, failed->informativeText());
  EXPECT_FALSE(Access::Transfer(*dialog).LastEnd().has_value()) << "the worker is still in the box";
  // Stop after a failed start does nothing, and leaves the box to the user.
  dialog->StopTransfer();
  QCoreApplication::processEvents();
  EXPECT_TRUE(failed->isVisible());
  ClickOk(failed);
  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::PortOpenFailed);
  // A new start works at once.
  Start();
  ClickOk(WaitForBox(Message(IDS_PORT_OPEN_FAILED)));
}

TEST_F(DialogTransfer, CablePulledMidUploadKeepsTheBackupAndTheDetailSaysWhereThePartialIs) {
  k4950::sim::Options instrument;
  instrument.serve = Configuration(2000);
  instrument.paced = true;
  instrument.hangUpAfter = 200;
  Open(instrument, {.syncTimeout = 5s, .progressPeriod = 50ms});
  WriteBackup("earlier backup####");
  Start();

  QMessageBox* failed = WaitForBox(Message(IDS_SERIAL_READ_ERROR));
  ExpectStringTableBox(failed);
  EXPECT_EQ(Backup(), "earlier backup####");
  const std::optional<std::string> kept = Partial();
  ASSERT_TRUE(kept.has_value()) << failed->informativeText().toStdString();
  EXPECT_EQ(*kept, instrument.serve.substr(0, kept->size()));
  const QString where = QString("What arrived (%1 bytes) is kept in %2.partial; %2 is unchanged.")
                            .arg(kept->size())
                            .arg(BackupPath());
  EXPECT_TRUE(failed->informativeText().contains(where)) << failed->informativeText().toStdString();
  ExpectReasonInSight(failed, failed->informativeText());
  EXPECT_FALSE(failed->text().contains(".partial")) << "the main text stays the program's own";
  ClickOk(failed);
  ASSERT_TRUE(WaitFor([&] { return Access::Transfer(*dialog).LastEnd().has_value(); }));
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::ReadFailed);
  EXPECT_FALSE(Access::Transfer(*dialog).IsBusy());
}

// Stop, and the ways of closing the dialog, in each phase of a transfer.
enum class Until { Synchronising, DataPhase, CompletionShown };

struct Phase {
  const char* name;
  bool upload;
  Until until;
  bool paced;
  bool silent;
  std::size_t size;
};

void PrintTo(const Phase& phase, std::ostream* out) { *out << phase.name; }

class TransferPhase : public DialogTransfer, public ::testing::WithParamInterface<Phase> {
 protected:
  void RunToPhase() {
    const Phase& phase = GetParam();
    k4950::sim::Options instrument;
    instrument.serve = Configuration(phase.size);
    instrument.paced = phase.paced;
    instrument.silent = phase.silent;
    Open(instrument, {.syncTimeout = 20s, .progressPeriod = 5ms});
    if (!phase.upload) {
      WriteBackup(Configuration(phase.size));
      QTest::mouseClick(DownloadRadio(*dialog), Qt::LeftButton);
    }
    Start();
    ASSERT_TRUE(WaitFor([&] { return Reached(); }));
    ASSERT_TRUE(Access::Transfer(*dialog).IsBusy());
  }

  bool Reached() const {
    const Phase& phase = GetParam();
    const QString& text = Access::Progress(*dialog);
    switch (phase.until) {
      case Until::Synchronising:
        return text.startsWith("Synchronising");
      case Until::DataPhase:
        return text == (phase.upload ? "Uploading..." : "Downloading...");
      case Until::CompletionShown:
        for (QMessageBox* box : VisibleBoxes()) {
          if (box->text() == Message(phase.upload ? IDS_UPLOAD_COMPLETE : IDS_DOWNLOAD_COMPLETE))
            return true;
        }
        return false;
    }
    return false;
  }
};

TEST_P(TransferPhase, StopEndsTheTransferAtOnceAndNothingOfItFollows) {
  RunToPhase();
  const auto start = std::chrono::steady_clock::now();
  if (VisibleBoxes().isEmpty()) {
    QTest::mouseClick(StopButton(*dialog), Qt::LeftButton);
  } else {
    dialog->StopTransfer();  // as the time-out would, while the box is up
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::Stopped);
  ExpectIdle();
  EXPECT_TRUE(VisibleBoxes().isEmpty());
  if (GetParam().upload) {
    // Stopped before the new backup took its name, the upload made none,
    // and what arrived before the Stop is kept as the partial.
    const auto outcome = Access::Transfer(*dialog).LastUpload();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->committed, GetParam().until == Until::CompletionShown);
    const std::string config = Configuration(GetParam().size);
    if (outcome->committed) {
      EXPECT_EQ(Backup(), config);
    } else {
      EXPECT_EQ(Backup(), std::nullopt);
      const std::optional<std::string> kept = Partial();
      EXPECT_EQ(kept.has_value(), outcome->partial.has_value());
      if (kept) {
        EXPECT_EQ(*kept, config.substr(0, kept->size()));
        EXPECT_EQ(outcome->partial->bytes, kept->size());
      }
    }
  }
  // The dialog is ready for the next transfer.
  QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
  QMessageBox* reminder = WaitForBox(Q(k4950::kReminderText));
  ASSERT_NE(reminder, nullptr);
  reminder->disconnect(dialog.get());
  reminder->close();
}

// The phases in which the start button is not behind a box.
class RunningPhase : public TransferPhase {};

TEST_P(RunningPhase, StartDuringTheTransferDoesNothing) {
  RunToPhase();
  ASSERT_TRUE(VisibleBoxes().isEmpty());
  const QString before = Access::Progress(*dialog);
  QTest::mouseClick(StartButton(*dialog), Qt::LeftButton);
  QTest::keyClick(FileNameBox(*dialog), Qt::Key_Return);
  EXPECT_TRUE(VisibleBoxes().isEmpty()) << "not even the reminder";
  EXPECT_TRUE(Access::Transfer(*dialog).IsBusy());
  EXPECT_EQ(link->Names().size(), 1u);
  EXPECT_EQ(Access::Progress(*dialog).left(9), before.left(9));
  QTest::mouseClick(StopButton(*dialog), Qt::LeftButton);
  ExpectIdle();
}

// The phases in which closing cuts no download short.
class NoDownloadRunning : public TransferPhase {};

TEST_P(NoDownloadRunning, EscEndsTheDialogWithoutAWord) {
  RunToPhase();
  dialog->reject();  // Esc, the close box: blocked for the user only while a box is up
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(Access::Transfer(*dialog).IsBusy());
  EXPECT_TRUE(PortReleased());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(VisibleBoxes().isEmpty());
  // An upload cut short made no backup, and keeps what arrived as the
  // partial.
  if (GetParam().upload && GetParam().until != Until::CompletionShown) {
    EXPECT_EQ(Backup(), std::nullopt);
    const std::string config = Configuration(GetParam().size);
    if (const std::optional<std::string> kept = Partial()) {
      EXPECT_EQ(*kept, config.substr(0, kept->size()));
    }
  }
  dialog.reset();
}

TEST_P(TransferPhase, DestroyingTheDialogEndsTheTransferQuietly) {
  RunToPhase();
  dialog.reset();
  EXPECT_TRUE(PortReleased());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(VisibleBoxes().isEmpty());
}

const Phase kSynchronising{"Synchronising", true, Until::Synchronising, false, true, 10};
const Phase kUploading{"Uploading", true, Until::DataPhase, true, false, 4000};
const Phase kDownloading{"Downloading", false, Until::DataPhase, false, false, 4000};
const Phase kUploadComplete{"UploadCompleteShown", true, Until::CompletionShown, false, false, 50};
const Phase kDownloadComplete{
    "DownloadCompleteShown", false, Until::CompletionShown, false, false, 50};

auto PhaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Phases, TransferPhase,
                         ::testing::Values(kSynchronising, kUploading, kDownloading,
                                           kUploadComplete, kDownloadComplete),
                         PhaseName);
INSTANTIATE_TEST_SUITE_P(Phases, RunningPhase,
                         ::testing::Values(kSynchronising, kUploading, kDownloading), PhaseName);
INSTANTIATE_TEST_SUITE_P(Phases, NoDownloadRunning,
                         ::testing::Values(kSynchronising, kUploading, kUploadComplete,
                                           kDownloadComplete),
                         PhaseName);

// Closing the dialog while a download runs: a restore stopped part-way
// leaves the instrument with part of a configuration, so the dialog asks
// first. A silent instrument keeps the download synchronising, and a long
// one keeps it in its data phase, for as long as the test takes.
class DownloadRunning : public TransferPhase {
 protected:
  QMessageBox* WaitForQuestion() { return WaitForBox(Q(k4950::ui::kCloseDuringDownloadText)); }

  // The question as it must stand: what stopping does, then the question,
  // Go On the default and Esc's answer, Stop the other.
  static void ExpectTheQuestion(QMessageBox* question) {
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), k4950::ui::ApplicationCaption());
    EXPECT_EQ(question->informativeText(), Q(k4950::ui::kCloseDuringDownloadAsk));
    EXPECT_TRUE(question->isModal());
    ASSERT_EQ(AnswerButtons(question), 2);
    QAbstractButton* goOn = question->button(QMessageBox::Cancel);
    QAbstractButton* stop = question->button(QMessageBox::Abort);
    ASSERT_NE(goOn, nullptr);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(goOn->text(), Q(k4950::ui::kGoOnAnswer));
    EXPECT_EQ(stop->text(), Q(k4950::ui::kStopDownloadAnswer));
    EXPECT_EQ(question->defaultButton(), goOn);
    EXPECT_EQ(question->escapeButton(), goOn);
  }
};

TEST_P(DownloadRunning, ClosingAsksFirstAndEveryWayOfGoingOnLeavesItRunning) {
  RunToPhase();
  const QString phase = Access::Progress(*dialog).left(9);
  const struct {
    const char* name;
    std::function<void(QMessageBox*)> answer;
  } goOn[] = {
      {"Esc", [](QMessageBox* q) { QTest::keyClick(q, Qt::Key_Escape); }},
      {"Return", [](QMessageBox* q) { QTest::keyClick(q, Qt::Key_Return); }},
      {"Go On",
       [](QMessageBox* q) { QTest::mouseClick(q->button(QMessageBox::Cancel), Qt::LeftButton); }},
      {"its close box", [](QMessageBox* q) { q->close(); }},
  };
  for (const bool byCloseBox : {false, true}) {
    for (const auto& way : goOn) {
      SCOPED_TRACE(std::string(byCloseBox ? "the close box, " : "Esc, ") + way.name);
      if (byCloseBox) {
        EXPECT_FALSE(dialog->close()) << "the window stays";
      } else {
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
      }
      QMessageBox* question = WaitForQuestion();
      ExpectTheQuestion(question);
      EXPECT_TRUE(dialog->isVisible());
      // Asking again while the question is open asks nothing more.
      dialog->reject();
      EXPECT_EQ(VisibleBoxes().size(), 1);

      way.answer(question);
      ASSERT_TRUE(WaitFor([] { return VisibleBoxes().isEmpty(); }));
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_TRUE(Access::Transfer(*dialog).IsBusy());
      EXPECT_EQ(Access::Progress(*dialog).left(9), phase);
    }
  }
  EXPECT_FALSE(Access::Transfer(*dialog).LastEnd().has_value());
  EXPECT_TRUE(sim->Sim().Stored().empty()) << "the instrument still waits for the rest";
  QTest::mouseClick(StopButton(*dialog), Qt::LeftButton);
  ExpectIdle();
}

TEST_P(DownloadRunning, StopInTheQuestionStopsTheDownloadThenCloses) {
  RunToPhase();
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  QMessageBox* question = WaitForQuestion();
  ExpectTheQuestion(question);
  QTest::mouseClick(question->button(QMessageBox::Abort), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_EQ(Access::Transfer(*dialog).LastEnd(), TransferEnd::Stopped);
  EXPECT_FALSE(Access::Transfer(*dialog).IsBusy());
  EXPECT_TRUE(PortReleased());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(VisibleBoxes().isEmpty()) << "stopped by the user, the download says nothing";
  EXPECT_EQ(sim->Sim().Downloads(), 0);
}

const Phase kDownloadSynchronising{
    "DownloadSynchronising", false, Until::Synchronising, false, true, 10};
const Phase kDownloadingLong{"Downloading", false, Until::DataPhase, false, false, 20000};

INSTANTIATE_TEST_SUITE_P(Phases, DownloadRunning,
                         ::testing::Values(kDownloadSynchronising, kDownloadingLong), PhaseName);

// The download ends while the question is open: the question goes, and the
// download's own message follows. The dialog is then closed as usual.
struct EndDuringQuestion {
  const char* name;
  bool silent;  // the instrument never answers: the time-out ends the download
  unsigned message;
};
void PrintTo(const EndDuringQuestion& end, std::ostream* out) { *out << end.name; }

class DownloadEndsDuringTheQuestion : public DialogTransfer,
                                      public ::testing::WithParamInterface<EndDuringQuestion> {};

TEST_P(DownloadEndsDuringTheQuestion, TheQuestionGoesAndTheDownloadsOwnBoxFollows) {
  k4950::sim::Options instrument;
  instrument.silent = GetParam().silent;
  Open(instrument, {.syncTimeout = 400ms, .progressPeriod = 50ms});
  const std::string backup = Configuration(300);
  WriteBackup(backup);
  QTest::mouseClick(DownloadRadio(*dialog), Qt::LeftButton);
  Start();
  // At once, before anything the worker posts is applied: the download has
  // not ended yet, whatever it has done by now.
  ASSERT_TRUE(Access::Transfer(*dialog).IsBusy());
  dialog->reject();
  QMessageBox* question = WaitForBox(Q(k4950::ui::kCloseDuringDownloadText));
  ASSERT_NE(question, nullptr);
  const QPointer<QMessageBox> asked(question);

  QMessageBox* own = WaitForBox(Message(GetParam().message));
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(asked.isNull() || !asked->isVisible()) << "the question has gone";
  EXPECT_EQ(VisibleBoxes().size(), 1);
  EXPECT_TRUE(dialog->isVisible()) << "the close was not answered: the dialog stays";
  if (!GetParam().silent) {
    EXPECT_TRUE(sim->Sim().WaitUntil([](const auto& s) { return s.Downloads() == 1; }, 5s));
    EXPECT_EQ(sim->Sim().Stored(), backup + "#");
  }
  ClickOk(own);
  ASSERT_TRUE(WaitFor([&] { return !Access::Transfer(*dialog).IsBusy(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(VisibleBoxes().isEmpty());

  // Closing now ends the dialog at once.
  dialog->reject();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(VisibleBoxes().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ends, DownloadEndsDuringTheQuestion,
                         ::testing::Values(EndDuringQuestion{"Completes", false,
                                                             IDS_DOWNLOAD_COMPLETE},
                                           EndDuringQuestion{"TimesOut", true, IDS_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
