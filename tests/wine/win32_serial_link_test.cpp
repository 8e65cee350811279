// The Win32 serial link on a real COM port: under wine, one that wine maps
// to a pseudo-terminal with the simulator behind it. K4950_WINE_COM_PORT
// names it ("COM5"); without it only the cases that need no port run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "serial/port_names.h"
#include "serial/serial_port.h"
#include "serial/system_link.h"
#include "tests/fixtures/recording_front_end.h"
#include "tests/wine/win32_temp_dir.h"
#include "transfer/transfer.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Win32SerialLinkTest, AnAbsentPortIsRefusedWithItsName) {
  auto link = serial::MakeSystemSerialLink();
  auto result = link->OpenPort("COM250:", {});
  EXPECT_EQ(result.outcome, serial::OpenOutcome::OpenFailed);
  EXPECT_FALSE(result.port);
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.error.text.find("COM250"), std::string::npos) << result.error.text;
}

class Win32SimulatorPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("K4950_WINE_COM_PORT");
    if (port == nullptr || *port == '\0') GTEST_SKIP() << "K4950_WINE_COM_PORT is not set";
    name_ = std::string(port) + ":";
  }

  std::unique_ptr<serial::SerialPort> Open(std::stop_token stop = {}) {
    auto result = link_->OpenPort(name_, std::move(stop));
    EXPECT_EQ(result.outcome, serial::OpenOutcome::Opened) << result.error.text;
    return std::move(result.port);
  }

  // Reads the echo of one probe, waiting for it with a deadline.
  std::optional<std::uint8_t> Echo(serial::SerialPort& port, std::uint8_t probe) {
    if (!port.WriteByte(probe) || !port.FlushOutput()) return std::nullopt;
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      std::uint8_t byte = 0;
      std::size_t count = 0;
      if (!port.ReadByteNoWait(byte, count)) return std::nullopt;
      if (count == 1) return byte;
      if (port.WaitForInput(1s) == serial::WaitResult::Failed) return std::nullopt;
    }
    return std::nullopt;
  }

  std::string name_;
  std::unique_ptr<serial::SerialLink> link_ = serial::MakeSystemSerialLink();
};

TEST_F(Win32SimulatorPortTest, ProbesComeBackAndNothingMoreArrives) {
  auto port = Open();
  ASSERT_TRUE(port);
  EXPECT_EQ(Echo(*port, '.'), '.');
  EXPECT_EQ(Echo(*port, '+'), '+');
  // Nothing else has arrived: success, count 0, the caller's byte untouched.
  std::uint8_t byte = 0xA5;
  std::size_t count = 7;
  EXPECT_TRUE(port->ReadByteNoWait(byte, count)) << port->LastError().text;
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(byte, 0xA5);
}

TEST_F(Win32SimulatorPortTest, ASecondOpenIsRefusedWhileTheFirstHoldsThePort) {
  auto port = Open();
  ASSERT_TRUE(port);
  auto second = link_->OpenPort(name_, {});
  EXPECT_EQ(second.outcome, serial::OpenOutcome::OpenFailed);
  EXPECT_NE(second.error.text.find("in use"), std::string::npos) << second.error.text;
  port->ClosePort();
  auto third = Open();  // the port was released
  EXPECT_TRUE(third);
}

// A wait for input sleeps its time out (without using the processor) and
// ends at once for Stop, whether Stop came before or during the wait.
TEST_F(Win32SimulatorPortTest, WaitsSleepUntilTheirTimeOrStop) {
  std::stop_source stop;
  auto port = Open(stop.get_token());
  ASSERT_TRUE(port);

  FILETIME created, exited, kernelBefore, userBefore, kernelAfter, userAfter;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernelBefore, &userBefore);
  const auto begin = Clock::now();
  EXPECT_EQ(port->WaitForInput(500ms), serial::WaitResult::TimedOut);
  const auto waited = Clock::now() - begin;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernelAfter, &userAfter);
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 2s);
  auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  const auto busy = std::chrono::microseconds(
      (ticks(kernelAfter) - ticks(kernelBefore) + ticks(userAfter) - ticks(userBefore)) / 10);
  RecordProperty("cpu_us_during_500ms_wait", static_cast<int>(busy.count()));
  std::printf("processor time during a 500 ms wait: %lld us\n",
              static_cast<long long>(busy.count()));

  Clock::time_point stopAt;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);  // lets the wait begin: not a wait for an event
    stopAt = Clock::now();
    stop.request_stop();
  });
  EXPECT_EQ(port->WaitForInput(std::chrono::microseconds::max()), serial::WaitResult::Stopped);
  const auto lag = Clock::now() - stopAt;
  stopper.join();
  EXPECT_LT(lag, 250ms);
  EXPECT_EQ(port->WaitForInput(10s), serial::WaitResult::Stopped) << "Stop stays requested";
  // As the link contract says: work that needs no wait goes on.
  EXPECT_TRUE(port->WriteByte('.')) << port->LastError().text;
}

// The engine end to end on the port: an upload stores the instrument's
// configuration with its end marker, and a download sends it back.
TEST_F(Win32SimulatorPortTest, UploadThenDownloadThroughTheEngine) {
  Win32TempDir dir;
  const std::string file = dir.File("roundtrip.k4950");
  RecordingFrontEnd frontEnd;
  TransferOptions options;
  options.syncTimeout = 10s;
  auto files = backup::MakeSystemFileSystem();
  CTransfer transfer(frontEnd, *link_, *files, options);

  ASSERT_EQ(frontEnd.Run(transfer, name_, true, file, {}), TransferEnd::Completed);
  std::ifstream in(file, std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  ASSERT_GE(stored.size(), 4u);
  EXPECT_EQ(stored.substr(stored.size() - 4), "####");

  EXPECT_EQ(frontEnd.Run(transfer, name_, false, file, {}), TransferEnd::Completed);
  const auto messages = frontEnd.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], 103u);  // Upload Complete
  EXPECT_EQ(messages[1], 102u);  // Download Complete
}

}  // namespace
}  // namespace k4950::testing
