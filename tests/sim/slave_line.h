// The PC's end of the simulator's pseudo-terminal, driven directly by a test:
// raw, non-blocking, every wait a poll() with a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace k4950::testing {

using namespace std::chrono_literals;

class SlaveLine {
 public:
  explicit SlaveLine(const std::string& path);
  ~SlaveLine();
  SlaveLine(const SlaveLine&) = delete;
  SlaveLine& operator=(const SlaveLine&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Error() const { return error_; }

  bool Write(std::string_view bytes);
  // What has arrived once `count` bytes are in, or at the deadline.
  std::string Read(std::size_t count, std::chrono::milliseconds deadline = 5s);
  // What has arrived once it ends with `suffix`, or at the deadline.
  std::string ReadUntil(std::string_view suffix, std::chrono::milliseconds deadline = 5s);
  // Everything that arrives within `window`: for checks that nothing comes.
  std::string ReadFor(std::chrono::milliseconds window);
  // Waits until the far end has hung up: poll reports POLLHUP or a read fails.
  bool WaitForHangUp(std::chrono::milliseconds deadline = 5s);

 private:
  template <typename Done>
  std::string ReadWhile(Done done, std::chrono::milliseconds deadline);

  int fd_ = -1;
  std::string error_;
};

}  // namespace k4950::testing
