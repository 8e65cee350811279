// Small POSIX helpers shared by the serial backend, the port naming and the
// backup files: an owned descriptor, the one place that retries EINTR, and
// errno's text.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "os/os_error.h"

namespace k4950::os {

// Calls `call` again for as long as a signal interrupts it (-1 with EINTR).
// close() is never retried this way: Linux releases the descriptor even
// when close reports EINTR.
template <typename Call>
auto RetryOnEintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// errno's sentence ("Permission denied"), thread-safe.
inline std::string ErrnoText(int code) { return std::generic_category().message(code); }

// An OsError whose text is errno's sentence, followed by what helps the user
// act on it: "Device or resource busy: /dev/ttyUSB0 is in use by another
// program".
inline OsError MakeOsError(int code, std::string_view detail = {}) {
  std::string text = ErrnoText(code);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return OsError{code, std::move(text)};
}

}  // namespace k4950::os
