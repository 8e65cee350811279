/*
 * Sets up the pseudo-terminal and its inotify watch, and replaces a file in one step.
 * OpenPseudoTerminal opens the three descriptors one after another; when a step fails it words the
 * error first, while errno still holds the cause, and then has ClosePseudoTerminal close what is
 * open. WatchSlave needs the watch descriptor and the slave's path, so it comes last there, and it
 * can be called again to change what is reported. ReplaceFile shares only SystemError with the
 * rest.
 */
#include "sim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace k4950::sim {

namespace {

// The -1 left behind lets ClosePseudoTerminal run on a half-opened or already closed terminal.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string SystemError(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error) {
  pty = PseudoTerminal{};
  pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) {
    error = SystemError("posix_openpt", errno);
    return false;
  }
  char name[128];
  if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0 ||
      ::ptsname_r(pty.master, name, sizeof name) != 0) {
    error = SystemError("pseudo-terminal set-up", errno);
    ClosePseudoTerminal(pty);
    return false;
  }
  pty.slavePath = name;
  pty.innerSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.innerSlave < 0) {
    error = SystemError("open " + pty.slavePath, errno);
    ClosePseudoTerminal(pty);
    return false;
  }
  // The line discipline belongs to the slave: raw there means the bytes pass
  // through the pseudo-terminal untouched until the PC applies its own settings.
  termios settings{};
  if (::tcgetattr(pty.innerSlave, &settings) != 0) {
    error = SystemError("tcgetattr " + pty.slavePath, errno);
    ClosePseudoTerminal(pty);
    return false;
  }
  ::cfmakeraw(&settings);
  // cfmakeraw clears only IXON of these three flags.
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(pty.innerSlave, TCSANOW, &settings) != 0) {
    error = SystemError("tcsetattr " + pty.slavePath, errno);
    ClosePseudoTerminal(pty);
    return false;
  }
  for (int fd : {pty.master, pty.innerSlave}) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      error = SystemError("fcntl O_NONBLOCK", errno);
      ClosePseudoTerminal(pty);
      return false;
    }
  }
  pty.watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch starts after the inner slave was opened, so that open is not reported and cannot be
  // counted as one of the PC's.
  if (pty.watch < 0 || !WatchSlave(pty, false)) {
    error = SystemError("inotify on " + pty.slavePath, errno);
    ClosePseudoTerminal(pty);
    return false;
  }
  return true;
}

bool WatchSlave(const PseudoTerminal& pty, bool reads) {
  // Adding a path that is already watched replaces its mask, so a call with `reads` false drops
  // IN_ACCESS again.
  std::uint32_t mask = IN_OPEN | IN_CLOSE | (reads ? IN_ACCESS : 0);
  return ::inotify_add_watch(pty.watch, pty.slavePath.c_str(), mask) >= 0;
}

void ClosePseudoTerminal(PseudoTerminal& pty) {
  CloseIfOpen(pty.watch);
  CloseIfOpen(pty.innerSlave);
  CloseIfOpen(pty.master);
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error) {
  // In the same directory, because rename cannot cross file systems.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = SystemError("create a file beside " + path, errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from `done`; an empty
    // configuration skips it and leaves an empty file.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = SystemError("write " + temporary, errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; a configuration is not a secret.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    error = SystemError("write " + temporary, errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = SystemError("rename to " + path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace k4950::sim
