// An upload whose data stops, or a download whose line stops taking bytes:
// by default each waits for as long as it takes (until Stop); with a data
// time-out the upload ends as a read failure once nothing has come for that
// long, keeping what arrived, and the download as a write failure that says
// how much of the file was sent.
#include <gtest/gtest.h>

#include <memory>

#include "res/resource.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

// Echoes the probes; after the command, sends `data` and then nothing.
void StallAfter(FakeLine& line, std::string data) {
  line.SetInstrument([data](FakeLine& l, std::uint8_t byte) {
    if (byte == '.') l.Send(byte);
    if (byte == 'U') l.Send(data);
  });
}

struct TimeoutCase {
  const char* name;
  std::chrono::milliseconds timeout;
  std::string reason;
  friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
};

class DataTimeout : public EngineTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(DataTimeout, EndsAStalledUploadAsAReadFailureAndKeepsWhatArrived) {
  StallAfter(line, "cfg#");
  TransferOptions options = Options();
  options.dataTimeout = GetParam().timeout;
  CTransfer transfer(frontEnd, link, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::ReadFailed);
  const std::vector<Message> messages = frontEnd.FullMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, IDS_SERIAL_READ_ERROR);
  EXPECT_EQ(messages[0].reason.text, GetParam().reason);
  EXPECT_EQ(files.Get(std::string(kFile) + ".partial"), "cfg#");
  EXPECT_EQ(line.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTimeout,
    ::testing::Values(
        TimeoutCase{"Fraction", 50ms, "No data came from the instrument for 0.05 s."},
        TimeoutCase{"Milliseconds", 123ms, "No data came from the instrument for 0.123 s."},
        TimeoutCase{"WholeSeconds", 1000ms, "No data came from the instrument for 1 s."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, WithoutADataTimeoutAStalledUploadWaitsForStop) {
  StallAfter(line, "cfg");
  Background run(*this, true, Options());
  ASSERT_TRUE(line.WaitForSent(6, 2s));  // five probes and 'U'
  // Asleep, with no limit: only Stop ends it.
  ASSERT_TRUE(line.WaitUntilReadingIdle(2s));
  EXPECT_FALSE(run.Transfer().LastEnd().has_value());
  run.Interrupt();
  EXPECT_EQ(run.Transfer().LastEnd(), TransferEnd::Stopped);
  EXPECT_EQ(files.Get(std::string(kFile) + ".partial"), "cfg");
}

TEST_F(EngineTest, ADataTimeoutLeavesAnUploadThatFlowsAlone) {
  ScriptedInstrument instrument{"cfg####"};
  instrument.Attach(line);
  TransferOptions options = Options();
  options.dataTimeout = 5s;
  CTransfer transfer(frontEnd, link, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "cfg####");
}

// Echoes the probes; after the command takes `taken` bytes, then holds
// the line, as a wedged USB adapter does.
void HoldAfter(FakeLine& line, std::size_t taken) {
  auto received = std::make_shared<std::size_t>(0);
  auto commanded = std::make_shared<bool>(false);
  line.SetInstrument([=](FakeLine& l, std::uint8_t byte) {
    if (!*commanded && byte == '+') l.Send(byte);
    if (byte == 'D' && !*commanded) {
      *commanded = true;
      if (taken == 0) l.HoldOutput(true);
      return;
    }
    if (*commanded && ++*received == taken) l.HoldOutput(true);
  });
}

struct HoldCase {
  const char* name;
  std::size_t taken;
  std::string detail;
  friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadStall : public EngineTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(DownloadStall, EndsAsAWriteFailureThatSaysHowMuchWasSent) {
  files.Put(kFile, "configuration####");  // 18 bytes go out, with one more '#'
  HoldAfter(line, GetParam().taken);
  TransferOptions options = Options();
  options.dataTimeout = 100ms;
  CTransfer transfer(frontEnd, link, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", false, kFile, {}), TransferEnd::WriteFailed);
  const std::vector<Message> messages = frontEnd.FullMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, IDS_SERIAL_WRITE_ERROR);
  EXPECT_NE(messages[0].reason.text.find("took nothing for 0.1 s"), std::string::npos)
      << messages[0].reason.text;
  EXPECT_EQ(messages[0].detail, GetParam().detail);
  EXPECT_EQ(files.Get(kFile), "configuration####");
  EXPECT_EQ(line.Closes(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadStall,
                         ::testing::Values(HoldCase{"AtOnce", 0, "0 of 18 bytes were sent."},
                                           HoldCase{"PartWay", 5, "5 of 18 bytes were sent."},
                                           HoldCase{"BeforeTheLastHash", 17,
                                                    "17 of 18 bytes were sent."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, WithoutADataTimeoutAHeldDownloadWaitsForStop) {
  files.Put(kFile, "configuration####");
  HoldAfter(line, 3);
  Background run(*this, false, Options());
  ASSERT_TRUE(line.WaitForCallInProgress(PortCall::Transmit, 2s));
  EXPECT_FALSE(run.Transfer().LastEnd().has_value());
  run.Interrupt();
  EXPECT_EQ(run.Transfer().LastEnd(), TransferEnd::Stopped);
}

}  // namespace
}  // namespace k4950::testing
