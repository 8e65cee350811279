#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

std::string Data(const std::string& sent) { return sent.substr(sent.find('D') + 1); }

// `size` bytes of a whole backup: no '#' before its end marker.
std::string Backup(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i + 4 < size; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes + "####";
}

struct SendCase {
  const char* name;
  std::string file;
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadSendTest : public EngineTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(DownloadSendTest, SendsTheBackupAndOneMoreHash) {
  files.Put(kFile, GetParam().file);
  ScriptedInstrument instrument{"", 2};
  instrument.Attach(line);

  EXPECT_EQ(Run(false), TransferEnd::Completed);
  const std::string sent = line.SentText();
  EXPECT_EQ(sent.find_first_not_of('+'), sent.find('D')) << "only probes before the command";
  EXPECT_EQ(Data(sent), GetParam().file + "#");
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_DOWNLOAD_COMPLETE});
  EXPECT_EQ(files.Get(kFile), GetParam().file);
  EXPECT_FALSE(files.Modified());
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, DownloadSendTest,
                         ::testing::Values(SendCase{"WrittenByAnUpload",
                                                    "a\0\x11\x13\r\n###b####"s},
                                           SendCase{"ShortRunsBeforeTheMarker", "#x##y###z####"},
                                           SendCase{"OnlyTheMarker", "####"},
                                           // Several chunks of the file, each compared as it goes.
                                           SendCase{"LongerThanAChunk", Backup(9000)}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, BytesFromTheInstrumentAfterTheFifthEchoAreNeverRead) {
  files.Put(kFile, "cfg####");
  line.SetInstrument([](FakeLine& l, std::uint8_t byte) {
    if (byte == '+') l.Send("+");
    if (byte == 'D' || byte == 'c') l.Send("++junk");
  });
  EXPECT_EQ(Run(false), TransferEnd::Completed);
  EXPECT_EQ(Data(line.SentText()), "cfg#####");
  EXPECT_EQ(line.Unread(), 12u);
}

struct RefusedCase {
  const char* name;
  std::string file;
  const char* why;  // in the message's detail
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedFileTest : public EngineTest, public ::testing::WithParamInterface<RefusedCase> {};

// Only a file whose first run of four '#' ends at its end is what an upload
// stores; anything else is refused with nothing sent, not even a probe.
TEST_P(RefusedFileTest, NothingIsSentForAFileThatIsNotAWholeBackup) {
  files.Put(kFile, GetParam().file);
  ScriptedInstrument instrument{""};
  instrument.Attach(line);
  EXPECT_EQ(Run(false), TransferEnd::NotABackup);
  EXPECT_TRUE(line.Sent().empty());
  ASSERT_EQ(frontEnd.FullMessages().size(), 1u);
  const Message message = frontEnd.FullMessages()[0];
  EXPECT_EQ(message.text,
            "File is not a complete configuration backup.\nPlease verify filename is correct.");
  EXPECT_TRUE(message.reason) << "a detail says why";
  EXPECT_NE(message.reason.text.find(GetParam().why), std::string::npos) << message.reason.text;
  EXPECT_TRUE(frontEnd.Progress().empty());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), 1);
  EXPECT_EQ(files.Get(kFile), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedCase{"Empty", "", "empty"}, RefusedCase{"NoMarker", "abc", "end marker"},
        RefusedCase{"EndsInOneHash", "cfg#", "ends in 1 '#' instead"},
        RefusedCase{"EndsInTwoHashes", "cfg##", "ends in 2 '#' instead"},
        RefusedCase{"EndsInThreeHashes", "cfg###", "ends in 3 '#' instead"},
        RefusedCase{"OneHash", "#", "ends in 1 '#' instead"},
        RefusedCase{"BytesAfterTheMarker", "abc####x", "followed by 1 more byte;"},
        RefusedCase{"MarkerFirst", "####x", "followed by 1 more byte;"},
        RefusedCase{"TwoBackups", "ab####cd####", "followed by 6 more bytes"},
        RefusedCase{"RunOfFiveBeforeTheEnd", "ab#####rest####", "followed by 9 more bytes"},
        RefusedCase{"EndsInFiveHashes", "ab#####", "ends in 5 '#'; a backup ends in exactly four"},
        RefusedCase{"EndsInSixHashes", "ab######", "ends in 6 '#'"},
        RefusedCase{"OnlyFiveHashes", "#####", "ends in 5 '#'"},
        RefusedCase{"LargerThanABackupCanBe", Backup(kLargestBackup + 1),
                    "more than 1048576 bytes"}),
    [](const auto& info) { return info.param.name; });

// The largest file taken: checked, then synchronisation begins.
TEST_F(EngineTest, AFileOfTheLargestSizeIsTaken) {
  files.Put(kFile, Backup(kLargestBackup));
  line.SetInstrument([](FakeLine&, std::uint8_t) {});
  Background run(*this, false, Options());
  ASSERT_TRUE(line.WaitForSent(1, 5s)) << "no probe";
  run.Interrupt();
  EXPECT_EQ(line.SentText().find_first_not_of('+'), std::string::npos);
  EXPECT_TRUE(frontEnd.Messages().empty());
}

// Stop during the check of a large file takes effect between two reads: the
// worker never holds the gate for the whole file, so the thread that stops
// it never waits for the whole file either.
TEST_F(EngineTest, StopDuringTheCheckEndsItBetweenTwoReads) {
  files.Put(kFile, Backup(kLargestBackup));
  std::stop_source interrupt;
  bool stopReachedTheWorker = false;
  files.OnRead(3, [&] {
    interrupt.request_stop();
    stopReachedTheWorker = line.WaitUntilStopRequested(5s);
  });
  Background run(*this, false, Options(), interrupt);
  EXPECT_EQ(run.Wait(), TransferEnd::Stopped);
  EXPECT_TRUE(stopReachedTheWorker);
  EXPECT_EQ(files.Reads(), 3) << "the check read on after Stop";
  EXPECT_TRUE(line.Sent().empty());
  EXPECT_TRUE(frontEnd.Messages().empty());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), 1);
}

// The file is changed while it is sent, once the instrument has `after`
// bytes of the data.
struct ChangeCase {
  const char* name;
  std::string file;
  std::size_t after;
  std::string changed;
  std::size_t sentBeforeTheEnd;  // data bytes sent when the download ended
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class ChangedFileTest : public EngineTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFileTest, EndsWithAReadErrorBeforeTheLastHash) {
  const ChangeCase& c = GetParam();
  files.Put(kFile, c.file);
  std::size_t data = 0;
  bool command = false;
  line.SetInstrument([&](FakeLine& l, std::uint8_t byte) {
    if (!command) {
      if (byte == '+') l.Send("+");
      command = byte == 'D';
      return;
    }
    if (++data == c.after) files.Put(kFile, c.changed);
    // A download that never ends (as one on a truncated file once did)
    // meets a cable pulled, and fails, instead of hanging the test.
    if (data == c.file.size() + 100) l.HangUp();
  });

  EXPECT_EQ(Run(false), TransferEnd::ReadFailed);
  ASSERT_EQ(frontEnd.FullMessages().size(), 1u);
  const Message message = frontEnd.FullMessages()[0];
  EXPECT_EQ(message.id, static_cast<unsigned>(IDS_SERIAL_READ_ERROR));
  EXPECT_NE(message.reason.text.find("changed while it was being sent"), std::string::npos)
      << message.reason.text;
  // What went out is the file as checked, and the instrument never had its
  // end: the fifth '#' did not go.
  EXPECT_EQ(Data(line.SentText()), c.file.substr(0, c.sentBeforeTheEnd));
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), 1);
}

const std::string kSmall = "abcdefgh####";
const std::string kLarge = Backup(6000);

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(
        // Behind the bytes sent: seen when the whole file is compared at the end.
        ChangeCase{"Truncated", kSmall, 3, "abcd", kSmall.size()},
        ChangeCase{"Emptied", kSmall, 3, "", kSmall.size()},
        ChangeCase{"Grown", kSmall, 3, kSmall + "more####", kSmall.size()},
        ChangeCase{"OneByteSentChanged", kSmall, 3, "aXcdefgh####", kSmall.size()},
        ChangeCase{"ChangedAtTheLastMoment", kSmall, kSmall.size(), "abcdefgh###", kSmall.size()},
        // Ahead of them: seen as the next chunk is compared, before it goes.
        ChangeCase{"LargeFileTruncated", kLarge, 100, kLarge.substr(0, 3000), 4096},
        ChangeCase{"LargeFileChangedAhead", kLarge, 100,
                   kLarge.substr(0, 5000) + "X" + kLarge.substr(5001), 4096}),
    [](const auto& info) { return info.param.name; });

struct DownloadFailure {
  const char* name;
  std::function<void(FakeLine&, FakeFileSystem&)> arrange;
  TransferEnd end;
  unsigned message;
  const char* data;  // what followed 'D'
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
  if (GetParam().end != TransferEnd::FileOpenFailed) {  // a failed start leaves the text alone
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "p:");
  }
  const std::string sent = line.SentText();
  EXPECT_EQ(sent.find('D') == std::string::npos ? "" : Data(sent), GetParam().data);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), 1);
  EXPECT_EQ(files.Get(kFile), "abcdef####");
}

// The check reads the file in one chunk (and sees its end by the short
// count); the data phase reads it twice from the start, the bytes and then
// the end each time: reads 2 and 3 before the data goes, 4 and 5 after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadFailureTest,
    ::testing::Values(
        DownloadFailure{"FileReadFailsBeforeTheData",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Read, 2); },
                        TransferEnd::ReadFailed, IDS_SERIAL_READ_ERROR, ""},
        DownloadFailure{"FileReadFailsBeforeTheLastHash",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Read, 5); },
                        TransferEnd::ReadFailed, IDS_SERIAL_READ_ERROR, "abcdef####"},
        DownloadFailure{"RewindFailsBeforeTheLastHash",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Rewind, 2); },
                        TransferEnd::ReadFailed, IDS_SERIAL_READ_ERROR, "abcdef####"},
        DownloadFailure{"TransmitFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Transmit, 2); },
                        TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, "a"},
        DownloadFailure{"ProbeWriteFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 1); },
                        TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, ""},
        DownloadFailure{"CommandWriteFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 6); },
                        TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, ""},
        DownloadFailure{"FinalFlushFails",
                        [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Flush, 6); },
                        TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, "abcdef#####"},
        DownloadFailure{"FileUnreadableWhenChecked",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Read, 1); },
                        TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, ""},
        DownloadFailure{"RewindFailsWhenChecked",
                        [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Rewind, 1); },
                        TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, TimeOutAndStopLeaveTheFileAsItWas) {
  files.Put(kFile, "abc####");
  line.SetInstrument([](FakeLine&, std::uint8_t) {});
  TransferOptions options = Options();
  options.syncTimeout = 50ms;
  CTransfer transfer(frontEnd, link, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", false, kFile, {}), TransferEnd::TimedOut);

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
