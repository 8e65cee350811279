/*
 * Plays the PC's end of the simulator's pseudo-terminal: it opens the slave in raw mode without
 * blocking, and writes and reads it under deadlines. The constructor reports failure through
 * error_ rather than by throwing, so callers check that before any transfer. The reading calls
 * share one poll loop and differ only in when they are done; at the deadline they return what has
 * come so far, which may be nothing.
 */
#include "tests/sim/slave_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace k4950::testing {

SlaveLine::SlaveLine(const std::string& path) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling one, whose hang-up would send
  // it SIGHUP.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "open " + path + ": " + std::strerror(errno);
    return;
  }
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) {
    error_ = std::string("tcgetattr: ") + std::strerror(errno);
    return;
  }
  ::cfmakeraw(&settings);
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
    error_ = std::string("tcsetattr: ") + std::strerror(errno);
  }
}

SlaveLine::~SlaveLine() {
  if (fd_ >= 0) ::close(fd_);
}

bool SlaveLine::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      continue;
    }
    if (n < 0) return false;
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

template <typename Done>
std::string SlaveLine::ReadWhile(Done done, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::string got;
  while (!done(got)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    pollfd p{fd_, POLLIN, 0};
    // The cast cuts fractions off: with 0.4 ms left it gives 0, and poll would spin. One more
    // makes it wait.
    int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    // Bytes queued before a hang-up still show POLLIN and are read first.
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buffer[512];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string SlaveLine::Read(std::size_t count, std::chrono::milliseconds deadline) {
  return ReadWhile([count](const std::string& got) { return got.size() >= count; }, deadline);
}

std::string SlaveLine::ReadUntil(std::string_view suffix, std::chrono::milliseconds deadline) {
  // The test is made after each read of up to 512 bytes, so it holds only when the suffix ends
  // what has come.
  return ReadWhile([suffix](const std::string& got) { return got.ends_with(suffix); }, deadline);
}

std::string SlaveLine::ReadFor(std::chrono::milliseconds window) {
  return ReadWhile([](const std::string&) { return false; }, window);
}

bool SlaveLine::WaitForHangUp(std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    // Bytes still queued ahead of the hang-up are read and dropped.
    char buffer[512];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno == EIO)) return true;
  }
}

}  // namespace k4950::testing
