#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

std::string Data(const std::string& sent) { return sent.substr(sent.find('D') + 1); }

struct SendCase {
  const char* name;
  std::string file;
  std::string received;  // what the instrument gets after 'D'
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadSendTest : public EngineTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(DownloadSendTest, SendsTheFileUntilFiveHashesInARow) {
  files.Put(kFile, GetParam().file);
  ScriptedInstrument instrument{"", 2};
  instrument.Attach(line);

  EXPECT_EQ(Run(false), RunEnd::Completed);
  const std::string sent = line.SentText();
  EXPECT_EQ(sent.find_first_not_of('+'), sent.find('D')) << "only probes before the command";
  EXPECT_EQ(Data(sent), GetParam().received);
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_DOWNLOAD_COMPLETE});
  EXPECT_EQ(files.Get(kFile), GetParam().file);
  EXPECT_FALSE(files.Modified());
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DownloadSendTest,
    ::testing::Values(SendCase{"WrittenByAnUpload", "a\0\x11\x13\r\n###b####"s,
                               "a\0\x11\x13\r\n###b#####"s},
                      SendCase{"EndsInTwoHashes", "cfg##", "cfg#####"},
                      SendCase{"JustOneHash", "#", "#####"},
                      SendCase{"EarlyRunOfFiveEndsIt", "ab#####rest####", "ab#####"},
                      SendCase{"EarlyRunWithoutFinalHash", "ab######x", "ab#####"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, BytesFromTheInstrumentAfterTheFifthEchoAreNeverRead) {
  files.Put(kFile, "cfg####");
  line.SetInstrument([](FakeLine& l, std::uint8_t byte) {
    if (byte == '+') l.Send("+");
    if (byte == 'D' || byte == 'c') l.Send("++junk");
  });
  EXPECT_EQ(Run(false), RunEnd::Completed);
  EXPECT_EQ(Data(line.SentText()), "cfg#####");
  EXPECT_EQ(line.Unread(), 12u);
}

class RefusedFileTest : public EngineTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedFileTest, NothingIsSentForAFileThatCouldNeverEnd) {
  files.Put(kFile, GetParam());
  ScriptedInstrument instrument{""};
  instrument.Attach(line);
  EXPECT_EQ(Run(false), RunEnd::NotABackup);
  EXPECT_TRUE(line.Sent().empty());
  ASSERT_EQ(frontEnd.FullMessages().size(), 1u);
  EXPECT_EQ(frontEnd.FullMessages()[0].text,
            "File is not a complete configuration backup.\nPlease verify filename is correct.");
  EXPECT_TRUE(frontEnd.Progress().empty());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFileTest, ::testing::Values("", "abc", "abc####x", "####x"));

struct DownloadFailure {
  const char* name;
  std::function<void(FakeLine&, FakeFileSystem&)> arrange;
  RunEnd end;
  unsigned message;
  friend void PrintTo(const DownloadFailure& c, std::ostream* os) { *os << c.name; }
};

class DownloadFailureTest : public EngineTest,
                            public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFailureTest, ClosesThenReports) {
  files.Put(kFile, "abcdef####");
  ScriptedInstrument instrument{""};
  instrument.Attach(line);
  GetParam().arrange(line, files);

  EXPECT_EQ(Run(false), GetParam().end);
  const auto events = frontEnd.Events();
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events.back(), "m:" + std::to_string(GetParam().message));
  if (GetParam().end != RunEnd::FileOpenFailed) {  // a failed start leaves the text alone
    EXPECT_EQ(events[events.size() - 2], "p:");
  }
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), 1);
  EXPECT_EQ(files.Get(kFile), "abcdef####");
}

// The check of the whole file makes 11 reads (ten bytes and the end); the
// data phase then reads the file again from its start.
INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadFailureTest,
    ::testing::Values(
        DownloadFailure{"FileReadFails",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Read, 11 + 3); },
                        RunEnd::ReadFailed, IDS_SERIAL_READ_ERROR},
        DownloadFailure{"TransmitFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Transmit, 2); },
                        RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        DownloadFailure{"ProbeWriteFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 1); },
                        RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        DownloadFailure{"CommandWriteFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 6); },
                        RunEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR},
        DownloadFailure{"FileUnreadableWhenChecked",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Read, 1); },
                        RunEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, TimeOutAndStopLeaveTheFileAsItWas) {
  files.Put(kFile, "abc####");
  line.SetInstrument([](FakeLine&, std::uint8_t) {});
  TransferOptions options = Options();
  options.syncTimeout = 50ms;
  CTransfer transfer(frontEnd, link, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", false, kFile, {}), RunEnd::TimedOut);

  line.HoldOutput(true);
  ScriptedInstrument instrument{""};
  instrument.Attach(line);
  Background run(*this, false, Options());
  ASSERT_TRUE(line.WaitForCallInProgress(PortCall::Write, 2s));
  run.Interrupt();
  EXPECT_EQ(files.Get(kFile), "abc####");
  EXPECT_FALSE(files.Modified());
}

}  // namespace
}  // namespace k4950::testing
