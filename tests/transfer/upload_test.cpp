#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

std::string EveryByteConfiguration() {
  std::string config;
  for (int b = 0; b < 256; ++b) {
    if (b != '#') config.push_back(static_cast<char>(b));
  }
  config += "\x11\x13\r\n\r#x##x###x";  // XON, XOFF, line ends, runs of one to three
  return config;
}

// Probes only, then the command: nothing else ever goes to the instrument.
void ExpectProbesThenCommand(const std::string& sent, char probe, char command) {
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), command);
  EXPECT_EQ(sent.find_first_not_of(probe), sent.size() - 1) << sent;
}

TEST_F(EngineTest, UploadStoresExactlyTheBytesUpToTheFourthHash) {
  const std::string config = EveryByteConfiguration() + "####";
  ScriptedInstrument instrument{config + "#trailing"};
  instrument.Attach(line);

  EXPECT_EQ(Run(true), RunEnd::Completed);
  EXPECT_EQ(files.Get(kFile), config);
  ExpectProbesThenCommand(line.SentText(), '.', 'U');
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_UPLOAD_COMPLETE});
  EXPECT_EQ(frontEnd.Progress().front(), "Synchronising..");
  EXPECT_EQ(frontEnd.Progress().back(), "");
  EXPECT_EQ(line.Opens(), 1);
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), files.Opens());
}

struct SyncCase {
  const char* name;
  int every;
  std::string noise;
  std::string config;
  friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

class UploadSyncTest : public EngineTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(UploadSyncTest, OnlyTheDataAfterTheCommandReachesTheFile) {
  ScriptedInstrument instrument{GetParam().config, GetParam().every, GetParam().noise};
  instrument.Attach(line);
  EXPECT_EQ(Run(true), RunEnd::Completed);
  const std::string& config = GetParam().config;
  EXPECT_EQ(files.Get(kFile), config.substr(0, config.find("####") + 4));
  ExpectProbesThenCommand(line.SentText(), '.', 'U');
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadSyncTest,
                         ::testing::Values(SyncCase{"EveryThirdProbeEchoed", 3, "", "cfg####"},
                                           SyncCase{"NoiseBetweenEchoes", 1, "x+\0#"s, "cfg####"},
                                           SyncCase{"BrokenRunThenFullRun", 1, "", "a##x####"},
                                           SyncCase{"ThreeHashesDoNotEnd", 2, "!", "a###b####c"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, HashRunSpansReadsThatFindNothing) {
  line.SetInstrument([](FakeLine& l, std::uint8_t byte) {
    if (byte == '.') l.Send(byte);
  });
  Background run(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(6, 2s));  // five probes and 'U'
  for (const char* chunk : {"#", "##", "#"}) {
    ASSERT_TRUE(line.WaitUntilReadingIdle(2s));
    line.Send(chunk);
  }
  EXPECT_EQ(run.Wait(), RunEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "####");
}

TEST_F(EngineTest, UploadWithoutEndMarkerRunsUntilStopAndKeepsWhatArrived) {
  ScriptedInstrument instrument{"partial"};
  instrument.Attach(line);
  Background run(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(6, 2s));
  ASSERT_TRUE(line.WaitUntilReadingIdle(2s));
  const std::size_t events = frontEnd.EventCount();

  EXPECT_LT(run.Interrupt(), 50ms);
  EXPECT_EQ(files.Get(kFile), "partial");
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
  EXPECT_TRUE(frontEnd.Messages().empty());
  // Stop itself clears the progress text; nothing else happens after it.
  const auto all = frontEnd.Events();
  ASSERT_EQ(all.size(), events + 1);
  EXPECT_EQ(all.back(), "p:");
}

TEST_F(EngineTest, TimeOutClearsProgressThenReportsAndKeepsTheEarlierBackup) {
  files.Put(kFile, "earlier backup####");
  line.SetInstrument([](FakeLine&, std::uint8_t) {});  // a silent instrument
  TransferOptions options = Options();
  options.syncTimeout = 100ms;
  options.progressPeriod = 30ms;
  CTransfer transfer(frontEnd, link, files, options);

  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), RunEnd::TimedOut);
  const auto events = frontEnd.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2], "p:");
  EXPECT_EQ(events.back(), "m:" + std::to_string(IDS_TIMEOUT));
  EXPECT_NE(std::find(events.begin(), events.end(), "p:Synchronising..."), events.end());
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), files.Opens());
  EXPECT_FALSE(transfer.IsBusy());
}

TEST_F(EngineTest, UploadToAnotherExtensionWritesTheBackupNameOnly) {
  files.Put("/b/config.txt", "keep me");
  ScriptedInstrument instrument{"c####"};
  instrument.Attach(line);
  EXPECT_EQ(Run(true, "/b/config.txt"), RunEnd::Completed);
  EXPECT_EQ(files.Get("/b/config.txt"), "keep me");
  EXPECT_EQ(files.Get("/b/config.k4950"), "c####");
  EXPECT_EQ(files.OpenedNames(), std::vector<std::string>{"/b/config.k4950"});
}

// A failure mid-transfer: everything is closed, then the message is shown.
struct FailureCase {
  const char* name;
  std::function<void(FakeLine&, FakeFileSystem&)> arrange;
  RunEnd end;
  unsigned message;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class UploadFailureTest : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailureTest, ClosesEverythingThenReports) {
  ScriptedInstrument instrument{"abc####"};
  instrument.Attach(line);
  GetParam().arrange(line, files);

  EXPECT_EQ(Run(true), GetParam().end);
  const auto events = frontEnd.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "p:");
  EXPECT_EQ(events.back(), "m:" + std::to_string(GetParam().message));
  EXPECT_TRUE(frontEnd.FullMessages().back().reason);
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UploadFailureTest,
    ::testing::Values(
        FailureCase{"ProbeWriteFails",
                    [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 1); },
                    RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        FailureCase{"CommandWriteFails",
                    [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 6); },
                    RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        FailureCase{"DataReadFails",
                    [](FakeLine& l, FakeFileSystem&) {
                      l.SetInstrument([](FakeLine& line, std::uint8_t byte) {
                        if (byte == '.') line.Send(byte);
                        if (byte == 'U') {
                          line.Send("ab");
                          line.FailCall(PortCall::Read, 2);
                        }
                      });
                    },
                    RunEnd::ReadFailed, IDS_SERIAL_READ_ERROR},
        FailureCase{"LineErrorInDataPhase",
                    [](FakeLine& l, FakeFileSystem&) {
                      l.SetInstrument([](FakeLine& line, std::uint8_t byte) {
                        if (byte == '.') line.Send(byte);
                        if (byte == 'U') line.LatchLineError();
                      });
                    },
                    RunEnd::ReadFailed, IDS_SERIAL_READ_ERROR},
        FailureCase{"FileWriteFails",
                    [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Write, 3); },
                    RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        FailureCase{"EmptyingTheOldBackupFails",
                    [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Truncate); },
                    RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        FailureCase{"StableStorageFails",
                    [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Sync); },
                    RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, ReadFailuresDuringSynchronisationAreIgnored) {
  ScriptedInstrument instrument{"ok####"};
  instrument.Attach(line);
  line.FailCall(PortCall::Read, 1, /*sticky=*/false);
  EXPECT_EQ(Run(true), RunEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "ok####");
}

TEST_F(EngineTest, FileWriteFailureKeepsWhatFitted) {
  ScriptedInstrument instrument{"abcdef####"};
  instrument.Attach(line);
  files.FailCall(FileCall::Write, 4);
  EXPECT_EQ(Run(true), RunEnd::WriteFailed);
  EXPECT_EQ(files.Get(kFile), "abc");
}

}  // namespace
}  // namespace k4950::testing
