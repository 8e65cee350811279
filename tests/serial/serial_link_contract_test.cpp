// What every serial backend promises the transfer engine, run against the
// platform's backend (the Linux port on a pseudo-terminal, the Win32 port on
// a COM port that wine maps to one) and against the fake alike.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "tests/serial/link_harness.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;
using serial::OpenOutcome;
using serial::WaitResult;
using Clock = std::chrono::steady_clock;

// How long an operation may take to reach its wait: a held-back write first
// fills the far end's buffer, which under wine (a server round trip a byte)
// takes seconds on a busy machine. Only a failing test waits this long.
constexpr auto kLongestWaitToBlock = 60s;

// Every byte value, so that translation, flow control or parity marking of
// any one of them shows.
std::string AllByteValues(int rounds = 1) {
  std::string bytes;
  for (int r = 0; r < rounds; ++r) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

class SerialLinkContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    far_ = GetParam().make();
    if (!far_) GTEST_SKIP() << GetParam().name << " has no far end on this machine";
    serial::OpenResult opened = far_->Open(stop_.get_token());
    ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
    port_ = std::move(opened.port);
  }

  // Reads what arrives until `count` bytes have come or nothing more comes
  // within a second; fails the test on a failed read.
  std::string ReadArrivals(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      std::uint8_t byte = 0;
      std::size_t n = 0;
      if (!port_->ReadByteNoWait(byte, n)) {
        ADD_FAILURE() << "read failed: " << port_->LastError().text;
        break;
      }
      if (n == 1) {
        got.push_back(static_cast<char>(byte));
      } else if (port_->WaitForInput(1s) != WaitResult::Ready) {
        break;
      }
    }
    return got;
  }

  // Runs `operation` on another thread, waits until it sleeps inside `call`,
  // requests Stop and returns how long the operation took to end after that.
  // (A promise, not atomic::wait: MinGW's libstdc++ can lose that wake-up.)
  template <typename Operation>
  std::chrono::microseconds TimeToEndAfterStop(PortCall call, Operation operation) {
    std::promise<ThreadTag> started;
    std::atomic<Clock::time_point::rep> endedAt{0};
    std::thread worker([&] {
      started.set_value(CurrentThreadTag());
      operation();
      endedAt = Clock::now().time_since_epoch().count();
    });
    const ThreadTag thread = started.get_future().get();
    EXPECT_TRUE(far_->WaitUntilBlocked(*port_, call, thread, kLongestWaitToBlock))
        << "the operation never waited";
    const Clock::time_point stoppedAt = Clock::now();
    stop_.request_stop();
    worker.join();
    auto ended = Clock::time_point(Clock::duration(endedAt.load()));
    return std::chrono::duration_cast<std::chrono::microseconds>(ended - stoppedAt);
  }

  std::stop_source stop_;
  std::unique_ptr<FarEnd> far_;
  std::unique_ptr<serial::SerialPort> port_;
};

TEST_P(SerialLinkContract, ReadOfNothingSucceedsAndLeavesTheCallersByte) {
  std::uint8_t byte = 0xA5;
  std::size_t count = 7;
  ASSERT_TRUE(port_->ReadByteNoWait(byte, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(byte, 0xA5);

  // And once what had arrived has all been handed over.
  far_->Send("x");
  ASSERT_EQ(ReadArrivals(1), "x");
  byte = 0x5A;
  ASSERT_TRUE(port_->ReadByteNoWait(byte, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(byte, 0x5A);
}

TEST_P(SerialLinkContract, ArrivalsAreHandedOverOnceEachOldestFirst) {
  // More than one read's worth, every byte value three times over.
  const std::string sent = AllByteValues(3);
  far_->Send(sent);
  EXPECT_EQ(ReadArrivals(sent.size()), sent);
  std::uint8_t byte = 0;
  std::size_t count = 1;
  EXPECT_TRUE(port_->ReadByteNoWait(byte, count));
  EXPECT_EQ(count, 0u) << "a byte was handed over twice";
}

TEST_P(SerialLinkContract, BytesReachTheLineInCallOrder) {
  const std::string bytes = AllByteValues();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(bytes[i]);
    // Alternating in runs of different lengths, so that a transmit that
    // overtakes queued writes shows.
    bool viaTransmit = (i / 3) % 2 == 1;
    ASSERT_TRUE(viaTransmit ? port_->TransmitByte(byte) : port_->WriteByte(byte))
        << port_->LastError().text;
  }
  ASSERT_TRUE(port_->FlushOutput());
  EXPECT_EQ(far_->Receive(bytes.size(), 5s), bytes);
}

// A download ends with a drain and then the close; the far end may not have
// read the last bytes yet (a pseudo-terminal's drain returns once they are
// in its buffer), and the close must not take them back.
TEST_P(SerialLinkContract, WhatWasDrainedReachesTheFarEndAfterTheClose) {
  const std::string bytes = "config####";
  for (const char byte : bytes) {
    ASSERT_TRUE(port_->TransmitByte(static_cast<std::uint8_t>(byte))) << port_->LastError().text;
  }
  ASSERT_TRUE(port_->FlushOutput());
  port_->ClosePort();
  EXPECT_EQ(far_->Receive(bytes.size(), 5s), bytes);
}

TEST_P(SerialLinkContract, HangUpFailsLaterReadsAndWrites) {
  far_->HangUp();
  EXPECT_EQ(port_->WaitForInput(5s), WaitResult::Failed);
  std::uint8_t byte = 0;
  std::size_t count = 1;
  EXPECT_FALSE(port_->ReadByteNoWait(byte, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port_->WriteByte('.'));
  EXPECT_FALSE(port_->TransmitByte('.'));
  EXPECT_NE(port_->LastError().code, 0);
  EXPECT_FALSE(port_->LastError().text.empty());
}

TEST_P(SerialLinkContract, LineErrorFailsEveryLaterOperation) {
  if (!far_->SeesLineErrors()) {
    GTEST_SKIP() << GetParam().name << " carries no line errors; its open trace says so";
  }
  far_->CorruptLine(*port_);
  far_->Send("?");
  port_->WaitForInput(1s);  // a failure or the byte, depending on when the backend notices
  std::uint8_t byte = 0;
  std::size_t count = 1;
  EXPECT_FALSE(port_->ReadByteNoWait(byte, count)) << "the corrupted byte was handed over";
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(port_->WriteByte('.'));
  EXPECT_FALSE(port_->TransmitByte('.'));
  EXPECT_FALSE(port_->FlushOutput());
  EXPECT_EQ(port_->WaitForInput(1s), WaitResult::Failed);
  EXPECT_FALSE(port_->ReadByteNoWait(byte, count));
  EXPECT_NE(port_->LastError().code, 0);
}

TEST_P(SerialLinkContract, StopEndsAWaitForInput) {
  WaitResult result = WaitResult::Ready;
  auto took =
      TimeToEndAfterStop(PortCall::WaitForInput, [&] { result = port_->WaitForInput(60s); });
  EXPECT_EQ(result, WaitResult::Stopped);
  EXPECT_LT(took, 50ms);
}

TEST_P(SerialLinkContract, StopEndsAWriteHeldBack) {
  far_->TakeNothing();
  std::size_t written = 0;
  auto took = TimeToEndAfterStop(PortCall::Write, [&] {
    while (port_->WriteByte('w')) written++;
  });
  EXPECT_LT(took, 50ms);
  EXPECT_EQ(port_->LastError().code, far_->StoppedCode()) << port_->LastError().text;
}

TEST_P(SerialLinkContract, StopRequestedBeforeAWaitEndsItAtOnce) {
  stop_.request_stop();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(port_->WaitForInput(60s), WaitResult::Stopped);
  EXPECT_LT(Clock::now() - start, 50ms);
  // Work that needs no wait goes on: the engine still closes the port.
  EXPECT_TRUE(port_->WriteByte('.'));
}

INSTANTIATE_TEST_SUITE_P(Backends, SerialLinkContract,
                         ::testing::Values(SystemBackend(), FakeBackend()),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param.name;
                         });

#ifndef _WIN32
// Serial servers on the network keep the same contract, but for the
// exclusive open (the server decides who gets its port) and, on raw TCP,
// the line-error latch.
INSTANTIATE_TEST_SUITE_P(Network, SerialLinkContract,
                         ::testing::Values(Rfc2217Backend(), RawTcpBackend()),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param.name;
                         });
#endif

}  // namespace
}  // namespace k4950::testing
