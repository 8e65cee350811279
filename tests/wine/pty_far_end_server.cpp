// k4950-pty-far-end LINK: the Linux side of the link contract run under wine
// (see far_end_protocol.h). For each connection it opens a pseudo-terminal
// and points LINK, a symbolic link that wine maps to a COM port, at its
// slave; wine follows the link whenever the port is opened. Prints the TCP
// port it listens on (on 127.0.0.1) as its first line, serves one
// connection at a time and runs until it is ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>

#include "os/posix_fd.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/wine/far_end_protocol.h"

namespace {

using namespace k4950;
using namespace k4950::testing;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The next line without its end; nothing once the client has gone.
  std::optional<std::string> ReadLine() {
    return far_end::ReadLine(pending_, [this](char* buffer, std::size_t size) {
      return os::RetryOnEintr([&] { return ::recv(fd_, buffer, size, 0); });
    });
  }

  bool WriteLine(std::string line) {
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t sent =
          os::RetryOnEintr([&] { return ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL); });
      if (sent <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  int fd_;
  std::string pending_;
};

// Replaces the link in one step, so that an open never finds it missing.
bool PointLink(const std::string& link, const std::string& target, std::string& error) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    error = "cannot point " + link + " at " + target + ": " + os::ErrnoText(errno);
    return false;
  }
  return true;
}

// Wine's server opens devices for its clients and, a session leader without
// a terminal, would take the pseudo-terminal as its controlling terminal:
// every hang-up would then send it SIGHUP, on which it prints all its
// objects. This program's own session takes the terminal first (main made
// it a session leader and ignores the SIGHUP).
void TakeAsControllingTerminal(const std::string& slave) {
  const int fd = ::open(slave.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  ::ioctl(fd, TIOCSCTTY, 0);
  ::close(fd);
}

std::string Answer(PtyPair& pty, const std::string& request) {
  std::istringstream in(request);
  std::string word;
  in >> word;
  if (word == "send") {
    std::string hex;
    in >> hex;
    const auto bytes = far_end::FromHex(hex);
    if (!bytes) return "error not hexadecimal";
    return pty.Send(*bytes) ? "ok" : "error the bytes could not all be written";
  }
  if (word == "receive") {
    std::size_t count = 0;
    long milliseconds = 0;
    if (!(in >> count >> milliseconds)) return "error receive COUNT MS";
    return "data " + far_end::ToHex(pty.Receive(count, std::chrono::milliseconds(milliseconds)));
  }
  if (word == "hangup") {
    pty.CloseMaster();
    return "ok";
  }
  return "error unknown request \"" + word + "\"";
}

void Serve(Connection& connection, const std::string& link) {
  PtyPair pty;
  std::string error = pty.Error();
  if (!pty.Ok() || !PointLink(link, pty.SlavePath(), error)) {
    connection.WriteLine("error " + error);
    return;
  }
  TakeAsControllingTerminal(pty.SlavePath());
  if (!connection.WriteLine(std::string(far_end::kReady))) return;
  while (const auto request = connection.ReadLine()) {
    if (!connection.WriteLine(Answer(pty, *request))) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: k4950-pty-far-end LINK\n");
    return 2;
  }
  const std::string link = argv[1];
  ::setsid();  // fails only for a process group leader, which keeps its session
  std::signal(SIGHUP, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "k4950-pty-far-end: cannot listen: %s\n", os::ErrnoText(errno).c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  for (;;) {
    const int fd =
        os::RetryOnEintr([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0) {
      if (errno == ECONNABORTED) continue;
      std::fprintf(stderr, "k4950-pty-far-end: accept: %s\n", os::ErrnoText(errno).c_str());
      return 1;
    }
    Connection connection(fd);
    Serve(connection, link);
  }
}
