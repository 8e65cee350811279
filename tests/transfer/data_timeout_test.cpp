// An upload whose data stops: by default it waits for as long as it takes
// (until Stop); with a data time-out it ends as a read failure once nothing
// has come for that long, keeping what arrived.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace k4950::testing
