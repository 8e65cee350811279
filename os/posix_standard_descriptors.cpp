#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix_fd.h"
#include "os/standard_descriptors.h"

namespace k4950::os {

bool EnsureStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Without close-on-exec: it stands for a standard descriptor.
    const int opened = RetryOnEintr(
        [fd] { return ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY); });
    if (opened < 0) return false;
    // The lower ones are open, so the lowest free descriptor is this one.
    if (opened != fd) {
      const int saved = errno;
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      errno = saved;
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace k4950::os
