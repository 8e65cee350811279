// The engine on a fake port and an in-memory file system, run headless.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "tests/fixtures/recording_front_end.h"
#include "transfer/transfer.h"

namespace k4950::testing {

using namespace std::chrono_literals;
using namespace std::string_literals;

class EngineTest : public ::testing::Test {
 protected:
  static constexpr const char* kFile = "/backups/unit.k4950";
  static constexpr const char* kPartial = "/backups/unit.k4950.partial";

  TransferOptions Options() const {
    TransferOptions options;
    options.syncTimeout = 3s;
    options.progressPeriod = 1s;
    options.quietTime = 1ms;
    options.pathStyle = PathStyle::Posix;
    return options;
  }

  TransferEnd Run(bool upload, const std::string& file = kFile) {
    CTransfer transfer(frontEnd, link, files, Options());
    return frontEnd.Run(transfer, "COM1:", upload, file, {});
  }

  // Runs in the background; Interrupt() stops it as Ctrl-C or the Stop
  // button would.
  class Background {
   public:
    // `interrupt` may be shared with the test, which can then ask for Stop
    // from anywhere without waiting for the run to end.
    Background(EngineTest& test, bool upload, TransferOptions options,
               std::stop_source interrupt = {})
        : transfer_(test.frontEnd, test.link, test.files, options),
          interrupt_(std::move(interrupt)) {
      thread_ = std::jthread([this, &test, upload] {
        end_ = test.frontEnd.Run(transfer_, "COM1:", upload, kFile, interrupt_.get_token());
      });
    }
    // Returns how long the stop took.
    std::chrono::steady_clock::duration Interrupt() {
      const auto begin = std::chrono::steady_clock::now();
      interrupt_.request_stop();
      thread_.join();
      return std::chrono::steady_clock::now() - begin;
    }
    TransferEnd Wait() {
      thread_.join();
      return *end_;
    }
    CTransfer& Transfer() { return transfer_; }

   private:
    CTransfer transfer_;
    std::stop_source interrupt_;
    std::optional<TransferEnd> end_;
    std::jthread thread_;
  };

  FakeLine line;
  FakeLink link{line};
  FakeFileSystem files;
  RecordingFrontEnd frontEnd;
};

}  // namespace k4950::testing
