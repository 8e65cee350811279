// The open-file limit on POSIX: the soft limit (often 1024) is raised as far
// as the hard one allows, which any process may do.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "cli/open_file_room.h"

namespace k4950::cli {

namespace {

// The kernel grows a process's descriptor table as descriptors are taken,
// doubling it, and each growth while threads share the table waits for all
// of them to leave it (an RCU grace period), every opening thread with it:
// 256 ports opening at once stalled on that again and again. Grown once
// here, before the ports' threads start, it holds all that the run may take.
void ReserveDescriptors(rlim_t count) {
  const int low = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (low < 0) return;
  const int high = ::fcntl(low, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (high >= 0) ::close(high);
  ::close(low);
}

}  // namespace

std::optional<std::string> MakeOpenFileRoom(std::size_t ports) {
  const rlim_t needed = kOpenFilesOfTheRun + ports * kOpenFilesPerPort;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;  // nothing to go by
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    const rlimit raised{
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed ? needed : limit.rlim_max,
        limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = raised.rlim_cur;
    if (limit.rlim_cur < needed) {
      return std::to_string(ports) + " ports need up to " + std::to_string(needed) +
             " open files, and this session allows " + std::to_string(limit.rlim_cur) +
             " (ulimit -n; at most " + std::to_string(limit.rlim_max) +
             " without the administrator): give fewer ports, or raise the limit";
    }
  }
  ReserveDescriptors(needed);
  return std::nullopt;
}

}  // namespace k4950::cli
