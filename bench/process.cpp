/*
 * Runs one child with its output on two pipes and collects both streams while waiting for
 * something to happen. Pump is the one place that reads the pipes; ReadOutLine, WaitForErr and
 * Wait call it in a loop and look at what has gathered in result_. Each Pump serves both pipes, so
 * a child cannot get stuck on a full one while the other is being watched. Reap then adds status
 * and times, and sets ended_, after which the pid is no longer signalled by Signal or the
 * destructor. Nothing is locked, so one thread at a time may use an object.
 */
#include "bench/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace k4950::bench {

Process::Process(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes on 1 and 2
  // lose the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the spawn, so the wall time includes the cost of starting.
  started_ = Clock::now();
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
  }
  // The write ends are closed here next: while the parent held one, its pipe would never report
  // end of file and Pump would run on to the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Process::~Process() {
  // A reaped pid may already belong to another process, hence the check of ended_.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool Process::Pump(Clock::time_point until) {
  if (outFd_ < 0 && errFd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  // The cast cuts off fractions, so less than a millisecond left counts as time up.
  if (left.count() <= 0) return false;
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // A timeout or an interrupted poll still returns true; the next call checks the clock. A closed
  // pipe's -1 is ignored by poll.
  if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP must be accepted too, as it may come alone once the writer is gone; the read then
    // returns 0 and the pipe is closed.
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
  return true;
}

// The line is taken out of result_.out, so Wait later returns only what was not read here. An
// unfinished line stays there at the deadline.
std::string Process::ReadOutLine(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    const std::size_t end = result_.out.find('\n');
    if (end != std::string::npos) {
      std::string line = result_.out.substr(0, end);
      result_.out.erase(0, end + 1);
      return line;
    }
    if (!Pump(until)) return "";
  }
}

bool Process::WaitForErr(const std::string& text, int count, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    int seen = 0;
    // Counts from the start of all error output each time, so earlier matches count again and a
    // text split between two reads is still found.
    for (std::size_t at = result_.err.find(text); at != std::string::npos;
         at = result_.err.find(text, at + text.size())) {
      ++seen;
    }
    if (seen >= count) return true;
    if (!Pump(until)) return false;
  }
}

void Process::Signal(int signal) {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

bool Process::Reap(int options) {
  int status = 0;
  rusage usage{};
  const pid_t reaped = ::wait4(pid_, &status, options, &usage);
  // With WNOHANG, wait4 returns 0 for a child still running, and result_ is left untouched.
  if (reaped != pid_) return false;
  result_.wall = Clock::now() - started_;
  result_.cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended_ = true;
  return true;
}

Finished Process::Wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return result_;
  const auto until = Clock::now() + deadline;
  // The pipes close when the child exits (nothing else holds them); the
  // exit is then reaped at once, so the wall time ends with the child.
  while (Pump(until)) {
  }
  if (!Reap(WNOHANG)) {
    // Only a passed deadline counts as a timeout and brings SIGKILL, which gives status 137 (128 +
    // 9). If the pipes closed just before the exit, the blocking Reap below simply waits for it.
    if (Clock::now() >= until) {
      result_.timedOut = true;
      ::kill(pid_, SIGKILL);
    }
    Reap(0);
  }
  return result_;
}

}  // namespace k4950::bench
