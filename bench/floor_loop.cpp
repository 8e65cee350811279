// k4950-floor: the least a transfer can cost, for the benchmark to measure
// the real one against. The same protocol as k4950 on the same line, with
// nothing but what the protocol needs: one probe at a time until five
// echoes, the command, then one wake every 256 byte times with one read of
// up to 256 bytes (upload) and one file write for what it read, or one
// write of up to 256 bytes (download). No progress, no checks, no Stop.
//
// Usage: k4950-floor upload DEVICE FILE    stores the configuration in FILE
//        k4950-floor download DEVICE FILE  sends FILE's bytes as they are
// Exit status 0 when the transfer ran to its end, 2 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr long kByteTimeNs = 10L * 1000 * 1000 * 1000 / 14400;
constexpr std::size_t kRun = 256;

void Advance(timespec& at, long ns) {
  at.tv_nsec += ns;
  while (at.tv_nsec >= 1000L * 1000 * 1000) {
    at.tv_nsec -= 1000L * 1000 * 1000;
    ++at.tv_sec;
  }
}

void SleepUntil(const timespec& at) {
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// One probe at a time, each waited for, until five have come back.
bool Synchronise(int fd, char probe) {
  int echoes = 0;
  for (int tries = 0; echoes < 5 && tries < 1000; ++tries) {
    if (::write(fd, &probe, 1) != 1) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char in[16];
    const ssize_t got = ::read(fd, in, sizeof in);
    for (ssize_t i = 0; i < got; ++i) echoes += in[i] == probe;
  }
  return echoes >= 5;
}

int Upload(int fd, int file) {
  if (!Synchronise(fd, '.') || ::write(fd, "U", 1) != 1) return 2;
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  std::uint8_t buffer[kRun];
  int run = 0;
  for (;;) {
    Advance(next, kRun * kByteTimeNs);
    SleepUntil(next);
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno != EAGAIN) return 2;
    ssize_t keep = 0;
    while (keep < got && run < 4) run = buffer[keep++] == '#' ? run + 1 : 0;
    if (keep > 0 && ::write(file, buffer, static_cast<std::size_t>(keep)) != keep) return 2;
    if (run >= 4) return 0;
  }
}

int Download(int fd, int file) {
  std::vector<std::uint8_t> bytes(1 << 20);
  const ssize_t size = ::read(file, bytes.data(), bytes.size());
  if (size <= 0) return 2;
  if (!Synchronise(fd, '+') || ::write(fd, "D", 1) != 1) return 2;
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  for (ssize_t at = 0; at < size;) {
    const ssize_t wrote =
        ::write(fd, bytes.data() + at, static_cast<std::size_t>(std::min<ssize_t>(kRun, size - at)));
    if (wrote < 0 && errno != EAGAIN) return 2;
    if (wrote > 0) at += wrote;
    Advance(next, kRun * kByteTimeNs);
    SleepUntil(next);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: k4950-floor upload|download DEVICE FILE\n");
    return 2;
  }
  const bool upload = std::strcmp(argv[1], "upload") == 0;
  const int fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 2;
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &tio);
  const int file = upload ? ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644)
                          : ::open(argv[3], O_RDONLY);
  if (file < 0) return 2;
  const int status = upload ? Upload(fd, file) : Download(fd, file);
  ::close(file);
  ::close(fd);
  return status;
}
