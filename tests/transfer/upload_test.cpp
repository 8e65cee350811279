/*
 * Runs whole uploads against a fake line, a fake file system and a recording front end, then
 * checks the backup, the partial beside it and the messages shown. An upload probes with '.' until
 * it has its five echoes, sends 'U', and stores what follows up to and including the first run of
 * four '#'. Only a complete upload replaces the backup; one that is stopped, fails or reaches the
 * size limit leaves the earlier backup alone and keeps any bytes it could store in the partial.
 * Parameterised tests take the instrument's data or the fault to arrange from their rows, along
 * with what the row expects.
 */
#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/fixtures/forwarding_port.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

// Every byte value but '#' once, then a tail of 14 awkward bytes, 269 in all. It ends in 'x' so
// that a "####" appended by the caller is the first run of four; a '#' at the end would move the
// end marker forward.
std::string EveryByteConfiguration() {
  std::string config;
  for (int b = 0; b < 256; ++b) {
    // Byte 0 has to be pushed here, because appending a C string, as the tail below does, would
    // stop at it.
    if (b != '#') config.push_back(static_cast<char>(b));
  }
  config += "\x11\x13\r\n\r#x##x###x";  // XON, XOFF, line ends, runs of one to three
  return config;
}

// Probes only, then the command: nothing else ever goes to the instrument.
void ExpectProbesThenCommand(const std::string& sent, char probe, char command) {
  // back() on an empty string is undefined, so this has to return first. ASSERT leaves only this
  // helper, not the test that calls it.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), command);
  // The first byte that is no probe must also be the last one: for ".....U" both sides are 5. The
  // number of probes is left open, since an instrument that echoes only some of them needs more.
  EXPECT_EQ(sent.find_first_not_of(probe), sent.size() - 1) << sent;
}

// The instrument sends five '#' in a row and then text, so the file must be cut inside the run,
// straight after the fourth.
TEST_F(EngineTest, UploadStoresExactlyTheBytesUpToTheFourthHash) {
  const std::string config = EveryByteConfiguration() + "####";
  ScriptedInstrument instrument{config + "#trailing"};
  instrument.Attach(line);

  EXPECT_EQ(Run(true), TransferEnd::Completed);
  EXPECT_EQ(files.Get(kFile), config);
  ExpectProbesThenCommand(line.SentText(), '.', 'U');
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_UPLOAD_COMPLETE});
  EXPECT_EQ(frontEnd.Progress().front(), "Synchronising..");
  EXPECT_EQ(frontEnd.Progress().back(), "");
  EXPECT_EQ(line.Opens(), 1);
  EXPECT_EQ(line.Closes(), 1);
  // Opens and closes are compared with each other, so a handle left open shows up however many
  // files the upload used.
  EXPECT_EQ(files.Closes(), files.Opens());
  EXPECT_EQ(files.Names(), std::vector<std::string>{kFile}) << "a temporary or partial was left";
  ASSERT_TRUE(frontEnd.FullMessages().size() == 1);
  // A completed upload has nothing to add about kept or lost bytes, so its message carries no
  // detail.
  EXPECT_EQ(DetailText(frontEnd.FullMessages()[0]), "");
}

// `every`, `noise` and `config` go to the scripted instrument. `config` also yields the expected
// file, so a row needs no separate expectation.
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
  EXPECT_EQ(Run(true), TransferEnd::Completed);
  const std::string& config = GetParam().config;
  // Cuts after the first run of four. For "a###b####c" the run starts at 5, so the file is the
  // first 9 bytes, "a###b####": the three '#' do not end it and the 'c' is dropped.
  EXPECT_EQ(files.Get(kFile), config.substr(0, config.find("####") + 4));
  ExpectProbesThenCommand(line.SentText(), '.', 'U');
}

// The `s` suffix on the noise keeps its embedded NUL and the '#' behind it; as a plain C string it
// would end after "x+".
INSTANTIATE_TEST_SUITE_P(Cases, UploadSyncTest,
                         ::testing::Values(SyncCase{"EveryThirdProbeEchoed", 3, "", "cfg####"},
                                           SyncCase{"NoiseBetweenEchoes", 1, "x+\0#"s, "cfg####"},
                                           SyncCase{"BrokenRunThenFullRun", 1, "", "a##x####"},
                                           SyncCase{"ThreeHashesDoNotEnd", 2, "!", "a###b####c"}),
                         [](const auto& info) { return info.param.name; });

// The instrument only echoes and leaves 'U' unanswered, so the test itself decides when each piece
// of data arrives.
TEST_F(EngineTest, HashRunSpansReadsThatFindNothing) {
  line.SetInstrument([](FakeLine& l, std::uint8_t byte) {
    if (byte == '.') l.Send(byte);
  });
  Background run(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(6, 2s));  // five probes and 'U'
  for (const char* chunk : {"#", "##", "#"}) {
    // Each piece is sent only once the reader has run dry, so the run of four is split 1 + 2 + 1
    // across empty reads. Without the wait the pieces could arrive together and the count would
    // never have to survive a pause.
    ASSERT_TRUE(line.WaitUntilReadingIdle(2s));
    line.Send(chunk);
  }
  EXPECT_EQ(run.Wait(), TransferEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "####");
}

TEST_F(EngineTest, StopKeepsTheEarlierBackupAndWhatArrivedAsThePartial) {
  files.Put(kFile, "earlier backup####");
  files.Put(kPartial, "an older partial");
  ScriptedInstrument instrument{"partial"};  // never ends
  instrument.Attach(line);
  Background run(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(6, 2s));
  // Stop must come after all seven bytes have been read, or the partial could be shorter than
  // "partial".
  ASSERT_TRUE(line.WaitUntilReadingIdle(2s));
  // Taken before Stop, so that the end of the test can show that Stop added exactly one event.
  const std::size_t events = frontEnd.EventCount();

  EXPECT_LT(run.Interrupt(), 50ms);
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  // The new partial replaces the older one, because this upload did receive something. The
  // time-out test below covers the case where nothing arrived.
  EXPECT_EQ(files.Get(kPartial), "partial");
  EXPECT_EQ(files.Names(), (std::vector<std::string>{kFile, kPartial})) << "a temporary was left";
  const auto outcome = run.Transfer().LastUpload();
  ASSERT_TRUE(outcome && outcome->partial);
  EXPECT_FALSE(outcome->committed);
  EXPECT_EQ(outcome->partial->name, kPartial);
  EXPECT_EQ(outcome->partial->bytes, 7u);
  EXPECT_EQ(DescribeUploadOutcome(*outcome),
            "What arrived (7 bytes) is kept in /backups/unit.k4950.partial; /backups/unit.k4950 "
            "is unchanged.");
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
  EXPECT_TRUE(frontEnd.Messages().empty());
  // Stop itself clears the progress text; nothing else happens after it.
  const auto all = frontEnd.Events();
  ASSERT_EQ(all.size(), events + 1);
  EXPECT_EQ(all.back(), "p:");
}

// An upload holds no more than a backup can (`info` and a download refuse
// more): one as large as that completes; one that runs past it without its
// end marker ends there as a failed read, keeping what arrived and the
// earlier backup. A small limit stands in for the real one, which takes the
// line twelve minutes.
struct LimitCase {
  const char* name;
  std::string config;
  TransferEnd end;
  // Empty when no partial may exist afterwards. The fake's Get also returns an optional, so one
  // comparison checks both absence and content.
  std::optional<std::string> partial;
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class UploadLimitTest : public EngineTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(UploadLimitTest, StoresNoMoreThanABackupHolds) {
  files.Put(kFile, "earlier backup####");
  ScriptedInstrument instrument{GetParam().config};
  instrument.Attach(line);
  TransferOptions options = Options();
  // The limit counts the end marker too, so at most 996 bytes can come before the "####".
  options.largestUpload = 1000;
  CTransfer transfer(frontEnd, link, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), GetParam().end);
  EXPECT_EQ(files.Get(kPartial), GetParam().partial);
  if (GetParam().end == TransferEnd::Completed) {
    EXPECT_EQ(files.Get(kFile), GetParam().config);
    return;
  }
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  const std::vector<Message> messages = frontEnd.FullMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, static_cast<unsigned>(IDS_SERIAL_READ_ERROR));
  EXPECT_EQ(messages[0].reason.text,
            "The instrument sent 1000 bytes, the most a backup can hold, without its end marker.");
  EXPECT_EQ(messages[0].detail,
            "What arrived (1000 bytes) is kept in "
            "/backups/unit.k4950.partial; /backups/unit.k4950 is unchanged.");
}

// 996 + 4 is exactly 1000, so the marker still fits. 997 + 4 is 1001: the upload ends after the
// third '#', and those 1000 bytes become the partial. Of the 5000 bytes without a marker the first
// 1000 are kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, UploadLimitTest,
    ::testing::Values(LimitCase{"AsLargeAsABackup", std::string(996, 'c') + "####",
                                TransferEnd::Completed, std::nullopt},
                      LimitCase{"EndMarkerOneByteTooLate", std::string(997, 'c') + "####",
                                TransferEnd::ReadFailed, std::string(997, 'c') + "###"},
                      LimitCase{"NeverEnds", std::string(5000, 'c'), TransferEnd::ReadFailed,
                                std::string(1000, 'c')}),
    [](const auto& info) { return std::string(info.param.name); });

// A link whose port asks for Stop as it hands over the `nth` byte of the
// data (after the command) and returns only once the worker has been told:
// Stop comes between bytes read and their store. It notes every data byte
// it has handed over.
class StopMidGatheringLink : public serial::SerialLink {
 public:
  // Copies of a stop_source share one stop state, so a request made through this copy reaches the
  // token that the test passes to Run.
  StopMidGatheringLink(FakeLine& line, std::stop_source interrupt, int nth)
      : line_(line), inner_(line), interrupt_(std::move(interrupt)), nth_(nth) {}
  // A failed open has no port to wrap and goes back as it is. The wrapper keeps a reference to
  // this link, so the link must outlive the port.
  serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override {
    serial::OpenResult opened = inner_.OpenPort(name, stop);
    if (opened.port) opened.port = std::make_unique<Port>(*this, std::move(opened.port));
    return opened;
  }

 private:
  class Port : public ForwardingPort {
   public:
    Port(StopMidGatheringLink& link, std::unique_ptr<serial::SerialPort> inner)
        : ForwardingPort(std::move(inner)), link_(link) {}
    bool WriteByte(std::uint8_t byte) override {
      // Set before the byte is forwarded, so an answer to the command already counts as data,
      // while the echoes read earlier do not.
      if (byte == 'U') commandSent_ = true;
      return ForwardingPort::WriteByte(byte);
    }
    // A read can succeed with a count of 0 when nothing is waiting; such reads are neither noted
    // nor counted.
    bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) override {
      const bool ok = ForwardingPort::ReadByteNoWait(byte, count);
      if (ok && count == 1 && commandSent_) link_.handedOver_.push_back(static_cast<char>(byte));
      // Because of the &&, `read_` moves only for data bytes, and comparing with == makes the
      // request once. The byte is noted above before that, so it belongs to what must be stored.
      if (ok && count == 1 && commandSent_ && ++read_ == link_.nth_) {
        link_.interrupt_.request_stop();
        // Without this wait the read could return before the worker sees Stop, and the test would
        // no longer hit the gap between read and store. The wait is limited to 2 s so that a fault
        // cannot hang the test.
        link_.line_.WaitUntilStopRequested(2s);
      }
      return ok;
    }

   private:
    StopMidGatheringLink& link_;
    bool commandSent_ = false;
    int read_ = 0;
  };

  FakeLine& line_;
  FakeLink inner_;
  std::stop_source interrupt_;
  const int nth_;

 public:
  // No lock guards this, so it must not be read while the transfer is still running.
  std::string handedOver_;  // read by the test once the transfer has ended
};

TEST_F(EngineTest, StopStoresEveryByteAlreadyRead) {
  files.Put(kFile, "earlier backup####");
  ScriptedInstrument instrument{"abcdefgh"};  // never ends
  instrument.Attach(line);
  std::stop_source interrupt;
  // Stop falls on the third data byte, the 'c' of "abcdefgh".
  StopMidGatheringLink stopping(line, interrupt, 3);
  CTransfer transfer(frontEnd, stopping, files, Options());

  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, interrupt.get_token()),
            TransferEnd::Stopped);
  // Everything the port handed over, up to Stop and in the same read after it.
  ASSERT_GE(stopping.handedOver_.size(), 3u);
  // Compared with the port's own record and not a fixed text, because more bytes may be read in
  // the same pass after Stop: "abc" is the least, not the exact result.
  EXPECT_EQ(files.Get(kPartial), stopping.handedOver_);
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  ASSERT_TRUE(transfer.LastUpload() && transfer.LastUpload()->partial);
  EXPECT_EQ(transfer.LastUpload()->partial->bytes, stopping.handedOver_.size());
  EXPECT_TRUE(frontEnd.Messages().empty());
}

// A temporary deleted under the upload: the words never point at it.
TEST(UploadOutcomeWords, WhatWasLostIsNotSaidToBeKept) {
  // The partial's name is the temporary's path. Comparing the whole sentence below proves that
  // this path does not appear in it.
  const UploadOutcome lost{"/b/unit.k4950", false,
                           backup::PartialBackup{"/b/.unit.k4950.x1.tmp", 3, true}};
  EXPECT_EQ(DescribeUploadOutcome(lost),
            "What arrived (3 bytes) could not be kept; /b/unit.k4950 is unchanged.");
}

TEST_F(EngineTest, TimeOutClearsProgressThenReportsAndKeepsTheEarlierBackup) {
  files.Put(kFile, "earlier backup####");
  files.Put(kPartial, "an older partial");
  line.SetInstrument([](FakeLine&, std::uint8_t) {});  // a silent instrument
  TransferOptions options = Options();
  options.syncTimeout = 100ms;
  // Well under the 100 ms time-out, so the progress text has time to move on from its first form,
  // "Synchronising..", to the one with three dots looked for below.
  options.progressPeriod = 30ms;
  CTransfer transfer(frontEnd, link, files, options);

  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::TimedOut);
  const auto events = frontEnd.Events();
  ASSERT_GE(events.size(), 3u);
  // The progress text is cleared before the message is shown, so "p:" must come directly before
  // "m:".
  EXPECT_EQ(events[events.size() - 2], "p:");
  EXPECT_EQ(events.back(), "m:" + std::to_string(IDS_TIMEOUT));
  EXPECT_NE(std::find(events.begin(), events.end(), "p:Synchronising..."), events.end());
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  // Nothing arrived: no partial of this upload, and the older one stays.
  EXPECT_EQ(files.Names(), (std::vector<std::string>{kFile, kPartial}));
  EXPECT_EQ(files.Get(kPartial), "an older partial");
  ASSERT_TRUE(transfer.LastUpload());
  // The outcome exists even though nothing arrived; only its partial is empty.
  EXPECT_FALSE(transfer.LastUpload()->partial);
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Closes(), files.Opens());
  EXPECT_FALSE(transfer.IsBusy());
}

TEST_F(EngineTest, UploadToAnotherExtensionWritesTheBackupNameOnly) {
  files.Put("/b/config.txt", "keep me");
  ScriptedInstrument instrument{"c####"};
  instrument.Attach(line);
  EXPECT_EQ(Run(true, "/b/config.txt"), TransferEnd::Completed);
  EXPECT_EQ(files.Get("/b/config.txt"), "keep me");
  EXPECT_EQ(files.Get("/b/config.k4950"), "c####");
  // The name given was never even opened: its extension is replaced first, and only the resulting
  // name is used.
  EXPECT_EQ(files.OpenedNames(), std::vector<std::string>{"/b/config.k4950"});
}

// A failure mid-transfer: everything is closed, then the message is shown;
// the earlier backup is as it was, and the message's detail says where what
// arrived is kept.
struct FailureCase {
  const char* name;
  // Runs after the default instrument is attached, so a row may replace that instrument as well as
  // make a call fail.
  std::function<void(FakeLine&, FakeFileSystem&)> arrange;
  TransferEnd end;
  unsigned message;
  std::optional<std::string> partial;
  std::string detail;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class UploadFailureTest : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailureTest, KeepsTheEarlierBackupClosesEverythingThenReports) {
  files.Put(kFile, "earlier backup####");
  ScriptedInstrument instrument{"abc####"};
  instrument.Attach(line);
  // Must follow Attach, which would otherwise overwrite the instrument that some rows install.
  GetParam().arrange(line, files);

  EXPECT_EQ(Run(true), GetParam().end);
  const auto events = frontEnd.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "p:");
  EXPECT_EQ(events.back(), "m:" + std::to_string(GetParam().message));
  EXPECT_TRUE(frontEnd.FullMessages().back().reason);
  EXPECT_EQ(frontEnd.FullMessages().back().detail, GetParam().detail);
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  EXPECT_EQ(files.Get(kPartial), GetParam().partial);
  // The earlier backup is always there, and the partial is the only other file allowed.
  EXPECT_EQ(files.Names().size(), GetParam().partial ? 2u : 1u) << "a temporary was left";
  EXPECT_EQ(line.Closes(), 1);
  EXPECT_EQ(files.Closes(), 1);
}

const std::string kUnchanged = "/backups/unit.k4950 is unchanged.";
// Must stay below kUnchanged: constants in one file are initialised in the order they are defined.
const std::string kNothingKept = "Nothing was kept; " + kUnchanged;
// Writes "bytes" whatever the number, so the row that keeps a single byte spells out its own text.
std::string Kept(int bytes) {
  return "What arrived (" + std::to_string(bytes) + " bytes) is kept in " +
         "/backups/unit.k4950.partial; " + kUnchanged;
}

// The instrument echoes, answers 'U' with "ab", and the port's second read
// after that fails.
void ReadFailsAfterTwoBytes(FakeLine& l, FakeFileSystem&) {
  // The failure is armed only when 'U' arrives, so the reads that collected the echoes do not use
  // up the count. From there two reads deliver 'a' and 'b' and the third fails, which leaves the
  // "ab" that the row expects.
  l.SetInstrument([](FakeLine& line, std::uint8_t byte) {
    if (byte == '.') line.Send(byte);
    if (byte == 'U') {
      line.Send("ab");
      line.FailCall(PortCall::Read, 3);
    }
  });
}

// Port writes 1 to 5 are the probes, so write 6 is the command. The data reaches the file one byte
// a write, so failing file write 3 leaves "ab". When the sync or the rename fails, all 7 bytes of
// "abc####" are already written, yet they stay a partial because the upload was not committed.
INSTANTIATE_TEST_SUITE_P(
    Rows, UploadFailureTest,
    ::testing::Values(
        FailureCase{"ProbeWriteFails",
                    [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 1); },
                    TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, std::nullopt, kNothingKept},
        FailureCase{"CommandWriteFails",
                    [](FakeLine& l, FakeFileSystem&) { l.FailCall(PortCall::Write, 6); },
                    TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, std::nullopt, kNothingKept},
        FailureCase{"DataReadFails", ReadFailsAfterTwoBytes, TransferEnd::ReadFailed,
                    IDS_SERIAL_READ_ERROR, "ab", Kept(2)},
        FailureCase{"LineErrorInDataPhase",
                    [](FakeLine& l, FakeFileSystem&) {
                      l.SetInstrument([](FakeLine& line, std::uint8_t byte) {
                        if (byte == '.') line.Send(byte);
                        // The error is raised in place of any data, so this row has nothing to
                        // keep.
                        if (byte == 'U') line.LatchLineError();
                      });
                    },
                    TransferEnd::ReadFailed, IDS_SERIAL_READ_ERROR, std::nullopt, kNothingKept},
        // The read failed first, then what it had gathered could not be
        // stored: the read is reported, the store named in the detail.
        FailureCase{"DataReadFailsThenTheStoreFails",
                    [](FakeLine& l, FakeFileSystem& f) {
                      ReadFailsAfterTwoBytes(l, f);
                      // Both bytes were read, but only the first store succeeds: 'a' is kept and
                      // 'b' is lost.
                      f.FailCall(FileCall::Write, 2);
                    },
                    TransferEnd::ReadFailed, IDS_SERIAL_READ_ERROR, "a",
                    "What arrived before it could not be stored either: No space left on "
                    "device.\nWhat arrived (1 byte) is kept in /backups/unit.k4950.partial; " +
                        kUnchanged},
        FailureCase{"FileWriteFails",
                    [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Write, 3); },
                    TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, "ab", Kept(2)},
        FailureCase{"StableStorageFails",
                    [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Sync); },
                    TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, "abc####", Kept(7)},
        FailureCase{"RenameFails",
                    [](FakeLine&, FakeFileSystem& f) { f.FailCall(FileCall::Rename); },
                    TransferEnd::WriteFailed, IDS_SERIAL_WRITE_ERROR, "abc####", Kept(7)}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, FileWriteFailureKeepsWhatFittedAsThePartialAndCreatesNoBackup) {
  ScriptedInstrument instrument{"abcdef####"};
  instrument.Attach(line);
  // Three writes succeed and the fourth fails, hence "abc". There is no earlier backup here, so
  // the backup's name must stay absent.
  files.FailCall(FileCall::Write, 4);
  EXPECT_EQ(Run(true), TransferEnd::WriteFailed);
  EXPECT_EQ(files.Get(kFile), std::nullopt);
  EXPECT_EQ(files.Get(kPartial), "abc");
}

TEST_F(EngineTest, ReadFailuresDuringSynchronisationAreIgnored) {
  ScriptedInstrument instrument{"ok####"};
  instrument.Attach(line);
  // Not sticky, so just the first read fails and later ones work. The same failure after the
  // command would end the upload, as the DataReadFails row shows.
  line.FailCall(PortCall::Read, 1, /*sticky=*/false);
  EXPECT_EQ(Run(true), TransferEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "ok####");
}

// A temporary that something else removed meanwhile is named nowhere: the
// bytes arrived, and the message says they could not be kept.
TEST(UploadOutcomeTest, ALostTemporaryIsNotSaidToHoldWhatArrived) {
  // The same rule with the directory and names the other tests use.
  const UploadOutcome lost{"/backups/unit.k4950", false,
                           backup::PartialBackup{"/backups/.unit.k4950.a1b2c3.tmp", 7, true}};
  const std::string words = DescribeUploadOutcome(lost);
  EXPECT_EQ(words, "What arrived (7 bytes) could not be kept; /backups/unit.k4950 is unchanged.");
  // Checked separately so that the rule still holds if the expected sentence above is ever
  // reworded.
  EXPECT_EQ(words.find(".tmp"), std::string::npos);
}

}  // namespace
}  // namespace k4950::testing
