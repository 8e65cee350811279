/*
 * Runs whole transfers against a fake line, a fake file system and a recording front end, and
 * checks how they start, stop and end. Tables cover starts that must fail and the places where a
 * running worker can be waiting when Stop comes; the other tests stop during a message box or at
 * random moments, or run several transfers together. The recurring measure is that opens and
 * closes balance, the port is shut and nothing reaches the front end after Stop. Since the worker
 * runs beside the test, most tests first wait for the fake line or front end to show how far it
 * has got.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <random>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

// A start that fails touches no file (but the one it was asked to open),
// starts no timer, shows at most its message, and leaves Stop a no-op.
struct StartCase {
  const char* name;
  // Prepares the fakes before the transfer starts, so each row can make a different step fail.
  std::function<void(FakeLine&, FakeFileSystem&)> arrange;
  bool upload;
  std::string file;
  TransferEnd end;
  unsigned message;  // 0: none
  bool fileOpened;
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one EngineTest already has.
class FailedStartTest : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FailedStartTest, EndsAtOnceAndLeavesNothingOpen) {
  const StartCase& c = GetParam();
  c.arrange(line, files);
  CTransfer transfer(frontEnd, link, files, Options());

  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", c.upload, c.file, {}), c.end);
  EXPECT_EQ(frontEnd.Messages(),
            c.message ? std::vector<unsigned>{c.message} : std::vector<unsigned>{});
  EXPECT_TRUE(frontEnd.Progress().empty());
  EXPECT_FALSE(line.IsOpen());
  // Compared with the opens, not with a fixed number, so the check holds however far the start got
  // before it failed.
  EXPECT_EQ(line.Closes(), line.Opens());
  EXPECT_TRUE(line.Sent().empty());
  EXPECT_EQ(files.Opens(), c.fileOpened ? 1 : 0);
  EXPECT_EQ(files.Closes(), files.Opens());
  EXPECT_FALSE(files.Modified() && c.upload == false);

  // After a failed start Stop must add no event at all, whereas stopping a running transfer adds
  // one, as StopWhereverTest expects.
  const std::size_t events = frontEnd.EventCount();
  transfer.StopTransfer();
  EXPECT_EQ(frontEnd.EventCount(), events);
  EXPECT_FALSE(transfer.IsBusy());
}

// For rows where the name alone, or the empty file system, makes the start fail.
const auto kNothing = [](FakeLine&, FakeFileSystem&) {};

// The two settings rows share one end and are told apart by their message, while refused time-outs
// end without any message. OnlyTheExtension first puts a file of that very name in place, so its
// refusal must come from the name and not from a missing file.
INSTANTIATE_TEST_SUITE_P(
    Ends, FailedStartTest,
    ::testing::Values(
        StartCase{"PortOpenFails",
                  [](FakeLine& l, FakeFileSystem&) { l.FailOpen(serial::OpenOutcome::OpenFailed); },
                  true, "/b/c.k4950", TransferEnd::PortOpenFailed, IDS_PORT_OPEN_FAILED, false},
        StartCase{"SettingsUnreadable",
                  [](FakeLine& l, FakeFileSystem&) {
                    l.FailOpen(serial::OpenOutcome::ReadSettingsFailed);
                  },
                  true, "/b/c.k4950", TransferEnd::PortSettingsFailed, IDS_GETCOMMSTATE_ERROR,
                  false},
        StartCase{"SettingsRefused",
                  [](FakeLine& l, FakeFileSystem&) {
                    l.FailOpen(serial::OpenOutcome::WriteSettingsFailed);
                  },
                  true, "/b/c.k4950", TransferEnd::PortSettingsFailed, IDS_SETCOMMSTATE_ERROR,
                  false},
        StartCase{"TimeoutsRefused",
                  [](FakeLine& l, FakeFileSystem&) {
                    l.FailOpen(serial::OpenOutcome::SetTimeoutsFailed);
                  },
                  true, "/b/c.k4950", TransferEnd::PortTimeoutsFailed, 0, false},
        StartCase{"RelativeName", kNothing, true, "config.k4950", TransferEnd::NeedDirectory,
                  IDS_NEED_DIRECTORY, false},
        StartCase{"EmptyName", kNothing, false, "", TransferEnd::NeedDirectory, IDS_NEED_DIRECTORY,
                  false},
        // Neither a folder's name nor a bare extension becomes "/b/.k4950".
        StartCase{"NameOfAFolder", kNothing, true, "/b/", TransferEnd::NeedDirectory,
                  IDS_NEED_DIRECTORY, false},
        StartCase{"OnlyTheExtension",
                  [](FakeLine&, FakeFileSystem& f) { f.Put("/b/.k4950", "hidden####"); }, false,
                  "/b/.k4950", TransferEnd::NeedDirectory, IDS_NEED_DIRECTORY, false},
        StartCase{"FileCannotBeCreated", [](FakeLine&, FakeFileSystem& f) { f.FailOpen(13); }, true,
                  "/b/c.k4950", TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, false},
        StartCase{"DownloadOfMissingFile", kNothing, false, "/b/missing.txt",
                  TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, false}),
    [](const auto& info) { return info.param.name; });

// A name Windows takes for a device is refused with that reason, before
// anything is opened, in either direction.
TEST_F(EngineTest, ADeviceNameIsRefusedWithItsReasonOnWindows) {
  TransferOptions options = Options();
  // Set explicitly, so the Windows rule is tested on whatever system runs the test.
  options.pathStyle = PathStyle::Windows;
  for (const bool upload : {true, false}) {
    for (const char* name : {R"(C:\b\CON)", R"(C:\b\com1.k4950)", R"(C:\b\aux.txt)"}) {
      // A new front end for each name, because exactly one message is expected each time.
      RecordingFrontEnd told;
      CTransfer transfer(told, link, files, options);
      EXPECT_EQ(told.Run(transfer, "COM1:", upload, name, {}), TransferEnd::FileOpenFailed);
      ASSERT_EQ(told.FullMessages().size(), 1u) << name;
      EXPECT_EQ(told.FullMessages()[0].id, IDS_FILE_OPEN_FAILED) << name;
      // The expected text is built from the rule itself: "C:\b\com1.k4950" gives COM1, and so
      // "COM1 is a device name on Windows".
      const std::string device = *WindowsDeviceName(name, PathStyle::Windows);
      EXPECT_EQ(told.FullMessages()[0].reason.text, device + " is a device name on Windows");
      EXPECT_EQ(files.Opens(), 0) << name;
      EXPECT_FALSE(line.IsOpen());
    }
  }
}

TEST_F(EngineTest, OpenFailureCarriesTheSystemReason) {
  // The code given here must come out unchanged as the reason of the message.
  line.FailOpen(serial::OpenOutcome::OpenFailed, 13);
  EXPECT_EQ(Run(true), TransferEnd::PortOpenFailed);
  ASSERT_EQ(frontEnd.FullMessages().size(), 1u);
  EXPECT_EQ(frontEnd.FullMessages()[0].text, "Unable to open Comm Port");
  EXPECT_EQ(frontEnd.FullMessages()[0].reason.code, 13);
}

TEST_F(EngineTest, StartWhileATransferRunsDoesNothing) {
  // There is no "####" in this text, so the upload cannot complete while the second start is
  // tried.
  ScriptedInstrument instrument{"no end"};
  instrument.Attach(line);
  Background run(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(6, 2s));
  // Port, direction and file all differ from the running transfer's. Had the refused start reached
  // the link, the last name would be "COM2:" or the line would have been opened twice.
  EXPECT_FALSE(run.Transfer().Start("COM2:", false, "/other.k4950"));
  EXPECT_EQ(link.LastName(), "COM1:");
  EXPECT_EQ(line.Opens(), 1);
  run.Interrupt();
}

// Stop ends the worker within 50 ms wherever it is waiting.
struct StopCase {
  const char* name;
  std::function<void(FakeLine&)> arrange;
  // The call the worker must be inside when Stop comes. Without it the test might stop a worker
  // that is between two waits and prove less than its name says.
  PortCall waitingIn;
  std::size_t sentBefore;  // bytes the PC has sent by then (the quiet line's wait comes first)
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopWhereverTest : public EngineTest, public ::testing::WithParamInterface<StopCase> {};

// The worker is first brought to a known place, by the bytes sent and then by the call in
// progress. Only then are the events counted and the stop timed.
TEST_P(StopWhereverTest, StopIsPromptAndFinal) {
  GetParam().arrange(line);
  // Held by pointer so that the stopped run can be destroyed before the fixture starts the next
  // one.
  auto run = std::make_unique<Background>(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(GetParam().sentBefore, 2s));
  ASSERT_TRUE(line.WaitForCallInProgress(GetParam().waitingIn, 2s));
  const std::size_t events = frontEnd.EventCount();

  EXPECT_LT(run->Interrupt(), 50ms);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), files.Opens());
  EXPECT_EQ(frontEnd.EventCount(), events + 1)
      << ::testing::PrintToString(frontEnd.Events());  // Stop's own "" only
  EXPECT_TRUE(frontEnd.Messages().empty());
  EXPECT_FALSE(run->Transfer().IsBusy());

  // The port is free for the next transfer at once.
  line.HoldOutput(false);
  ScriptedInstrument instrument{"x####"};
  instrument.Attach(line);
  run.reset();
  EXPECT_EQ(Run(true), TransferEnd::Completed);
}

// With no instrument the first byte gets no echo, so the worker waits after 1 byte. With dots
// echoed but no data sent it gets as far as 6. With output held nothing is sent, so the wait for 0
// bytes passes at once and the wait for the write call does the synchronising.
INSTANTIATE_TEST_SUITE_P(
    Places, StopWhereverTest,
    ::testing::Values(StopCase{"WaitingForAnEcho", [](FakeLine&) {}, PortCall::WaitForInput, 1},
                      StopCase{"WaitingForData",
                               [](FakeLine& l) {
                                 l.SetInstrument([](FakeLine& line, std::uint8_t byte) {
                                   if (byte == '.') line.Send(byte);
                                 });
                               },
                               PortCall::WaitForInput, 6},
                      StopCase{"InAWriteTheFarEndDoesNotTake",
                               [](FakeLine& l) { l.HoldOutput(true); }, PortCall::Write, 0}),
    [](const auto& info) { return info.param.name; });

// A front end whose message boxes stay up until Stop: the worker must never
// keep Stop waiting.
class StubbornFrontEnd : public RecordingFrontEnd {
 public:
  // Records the message, announces it, then blocks. The predicate is always false and nobody
  // notifies, so only a stop request ends the wait.
  void ShowMessage(const Message& message, std::stop_token stop) override {
    RecordingFrontEnd::ShowMessage(message, stop);
    std::mutex mutex;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // A promise can be set only once and throws the second time, so only the first message
    // announces itself.
    if (!announced_.exchange(true)) shown_.set_value();
    never.wait(lock, stop, [] { return false; });
  }
  std::atomic<bool> announced_{false};
  std::promise<void> shown_;
};

// Stop arrives when the data is already complete and only the message box is still up. The worker
// must leave the box, close port and file once each, and leave the finished backup as it is.
TEST_F(EngineTest, StopDuringTheCompletionMessageClosesOnceAndQuickly) {
  StubbornFrontEnd stubborn;
  ScriptedInstrument instrument{"c####"};
  instrument.Attach(line);
  CTransfer transfer(stubborn, link, files, Options());
  ASSERT_TRUE(transfer.Start("COM1:", true, kFile));
  ASSERT_EQ(stubborn.shown_.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(line.IsOpen());  // released only when the message is dismissed

  const auto begin = std::chrono::steady_clock::now();
  transfer.StopTransfer();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 50ms);
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
  EXPECT_EQ(files.Get(kFile), "c####");
}

// The seed is fixed, so the sizes, directions and stopping points repeat from run to run; the
// interleaving of the threads does not. That is why the checks hold for whatever moment the stop
// hits.
TEST_F(EngineTest, StopAtRandomPointsNeverLeaksOrReportsAfterwards) {
  std::mt19937 random(4950);
  for (int round = 0; round < 200; ++round) {
    // New fakes each round, so the counts of opens, closes and events start from zero.
    FakeLine roundLine;
    FakeLink roundLink(roundLine);
    FakeFileSystem roundFiles;
    RecordingFrontEnd roundFront;
    const std::string config = std::string(random() % 64, 'x') + "####";
    ScriptedInstrument instrument{config, 1 + int(random() % 3)};
    instrument.Attach(roundLine);
    const bool upload = random() % 2 == 0;
    // For a download this is the source. For an upload it is the earlier backup, whose survival is
    // checked below.
    roundFiles.Put(kFile, "data####");
    TransferOptions options = Options();
    CTransfer transfer(roundFront, roundLink, roundFiles, options);
    std::stop_source interrupt;
    std::optional<TransferEnd> end;
    std::jthread runner(
        [&] { end = roundFront.Run(transfer, "COM1:", upload, kFile, interrupt.get_token()); });
    // The result is ignored on purpose: the count may be reached, the 100 ms may run out or the
    // transfer may be over already, and each is a valid moment to stop.
    roundLine.WaitForSent(random() % 12, 100ms);
    interrupt.request_stop();
    // Joined before anything is read, so the counts below are final.
    runner.join();
    const std::size_t events = roundFront.EventCount();

    EXPECT_FALSE(transfer.IsBusy());
    EXPECT_FALSE(roundLine.IsOpen());
    EXPECT_EQ(roundLine.Closes(), roundLine.Opens());
    EXPECT_EQ(roundFiles.Closes(), roundFiles.Opens());
    if (!upload) {
      EXPECT_EQ(roundFiles.Get(kFile), "data####");
    } else {
      // The earlier backup, unless the new one took its name before Stop.
      const auto outcome = transfer.LastUpload();
      // No outcome at all counts as not committed. The file must then hold the old text or the
      // whole new one, never a part.
      const bool committed = outcome && outcome->committed;
      EXPECT_EQ(roundFiles.Get(kFile), committed ? config : "data####") << "round " << round;
    }
    transfer.StopTransfer();
    EXPECT_EQ(roundFront.EventCount(), events) << "round " << round;
  }
}

// Transfers run at once share one timer thread: each times out on its own
// time-out, animates until then, and shows nothing after IDS_TIMEOUT.
TEST_F(EngineTest, TransfersAtOnceEachRunTheirOwnTimers) {
  constexpr int kTransfers = 6;
  struct Port {
    // Declared before the link, which is built from it; members are initialised in this order.
    FakeLine line;
    FakeLink link{line};
    FakeFileSystem files;
    RecordingFrontEnd frontEnd;
    std::optional<TransferEnd> end;
  };
  // Pointers keep each Port at a fixed address while the vector grows, since the running threads
  // hold references to them. Declared before the runners, the ports also outlive them.
  std::vector<std::unique_ptr<Port>> ports;
  std::vector<std::jthread> runners;
  for (int i = 0; i < kTransfers; ++i) {
    ports.push_back(std::make_unique<Port>());
    Port& port = *ports.back();
    port.line.SetInstrument([](FakeLine&, std::uint8_t) {});  // silent
    TransferOptions options = Options();
    // Limits from 120 to 320 ms in steps of 40, so the transfers run out one after another while
    // the rest are still animating.
    options.syncTimeout = std::chrono::milliseconds(120 + 40 * i);
    // Short enough for several steps within even the shortest limit, as the count below needs at
    // least one.
    options.progressPeriod = 20ms;
    // The options are captured by value because they end with this pass of the loop; the port
    // lives on in the vector.
    runners.emplace_back([&port, options] {
      CTransfer transfer(port.frontEnd, port.link, port.files, options);
      port.end = port.frontEnd.Run(transfer, "COM1:", true, kFile, {});
    });
  }
  // Destroying a jthread joins it, so the results can be read without a lock from here on.
  runners.clear();  // joined
  for (const auto& port : ports) {
    EXPECT_EQ(port->end, TransferEnd::TimedOut);
    const auto events = port->frontEnd.Events();
    // Three dots is the first step after the opening two, so finding it shows that this port's own
    // animation ran.
    EXPECT_GE(std::count(events.begin(), events.end(), "p:Synchronising..."), 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "m:" + std::to_string(IDS_TIMEOUT));
    EXPECT_FALSE(port->line.IsOpen());
  }
}

}  // namespace
}  // namespace k4950::testing
