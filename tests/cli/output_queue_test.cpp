// The run's output when its reader stops reading: standard error on a pipe
// of one page that the test reads only once the queue has given up waiting.
#include "cli/output_queue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace k4950::cli {
namespace {

using namespace std::chrono_literals;

// Standard error on a stalled pipe for the test's length.
class StalledStandardError {
 public:
  StalledStandardError() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
    ::dup2(pipe[1], STDERR_FILENO);
    ::close(pipe[1]);
    reader_ = pipe[0];
  }
  ~StalledStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    if (reader_ >= 0) ::close(reader_);
  }
  bool Ready() const { return reader_ >= 0 && saved_ >= 0; }
  // Reads until `text` has arrived, or the deadline.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (read_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd fd{reader_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) != 1) break;
      char chunk[4096];
      const ssize_t n = ::read(reader_, chunk, sizeof chunk);
      if (n <= 0) break;
      read_.append(chunk, static_cast<std::size_t>(n));
    }
    return read_;
  }

 private:
  int saved_ = -1;
  int reader_ = -1;
  std::string read_;
};

TEST(OutputQueue, AReaderThatStopsLosesProgressFirstAndTraceLinesAreCounted) {
  StalledStandardError err;
  ASSERT_TRUE(err.Ready());
  const std::string first(8192, 'm');  // twice what the pipe holds: the writer waits in it
  std::vector<bool> progress;
  std::vector<bool> trace;
  const auto begun = std::chrono::steady_clock::now();
  {
    OutputQueue::Bounds bounds;
    bounds.progress = 2;
    bounds.trace = 3;
    bounds.grace = 50ms;
    OutputQueue queue(bounds);
    EXPECT_TRUE(Emit(stderr, OutputKind::Message, first + "\n"));
    for (int i = 0; i < 5; ++i) progress.push_back(Emit(stderr, OutputKind::Progress, "p\n"));
    for (int i = 0; i < 5; ++i) trace.push_back(Emit(stderr, OutputKind::Trace, "t\n"));
    EXPECT_TRUE(Emit(stderr, OutputKind::Message, "result\n"));
    EXPECT_FALSE(queue.Drained());
  }
  // The end waited only for its grace, not for the reader.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_EQ(progress, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(trace, (std::vector<bool>{true, true, true, false, false}));

  // Once read again, everything kept arrives in order, the count of the
  // trace lines left out last.
  const std::string notice = "(2 trace lines left out: standard error was not being read)\n";
  EXPECT_EQ(err.ReadUntil(notice, 5s), first + "\np\np\nt\nt\nt\nresult\n" + notice);
}

TEST(OutputQueue, WithoutAQueueTheTextIsWrittenAtOnce) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(Emit(file, OutputKind::Progress, "p\n"));
  std::rewind(file);
  char line[8] = {};
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "p\n");
  std::fclose(file);
}

}  // namespace
}  // namespace k4950::cli
