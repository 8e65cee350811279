/*
 * Runs one program from spawn to exit and returns its figures in a single call. The output goes
 * straight to files, so the waiting loop has no pipes to drain and can alternate between counting
 * threads and looking for the end. The order at the end matters: the time is noted first, then
 * wait4 reaps the child and yields its usage, and only then are the files read back.
 */
#include "bench/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace k4950::bench {

namespace {

namespace fs = std::filesystem;

// How often the threads are counted: they all start within a moment and live
// for the whole transfer, so the peak is there for seconds.
constexpr int kSampleMs = 10;

int ThreadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "Threads:" is eight characters, and atoi skips the blank after them.
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// For example, 2 s and 500000 ns give 2000500.
double MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

ProgramFigures RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& dir, const std::string& name,
                          std::chrono::milliseconds deadline) {
  ProgramFigures figures;
  // A second run with the same `dir` and `name` overwrites these files, as they are opened with
  // O_TRUNC.
  const fs::path outPath = dir / (name + ".out");
  const fs::path errPath = dir / (name + ".err");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Every signal at its default action and none blocked, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the spawn would ignore the two signal sets above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  figures.startMonoUs = MonotonicMicros();
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // On a failed spawn only startMonoUs is filled in, so check `started` before using the rest.
  if (spawned != 0) return figures;
  figures.started = true;
  // Negative where the kernel offers no process descriptors; the loop then falls back to waitid.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  const double endBy = figures.startMonoUs + static_cast<double>(deadline.count()) * 1e3;
  for (;;) {
    // A failed sample is -1 and cannot lower the peak; it stays -1 only if no sample worked.
    figures.peakThreads = std::max(figures.peakThreads, ThreadsOf(pid));
    if (pidFd >= 0) {
      pollfd ended{pidFd, POLLIN, 0};
      // This poll is both the pause between samples and the wait for the end: the descriptor
      // becomes readable on exit, which cuts the pause short.
      if (::poll(&ended, 1, kSampleMs) > 0) break;
    } else {
      // No process descriptor: the end is looked for between samples.
      siginfo_t info{};
      // WNOWAIT leaves the child to be reaped by wait4 below, which needs it for the usage
      // figures. With WNOHANG the call also succeeds when nothing has ended, so si_pid tells the
      // two apart.
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        break;
      }
      ::usleep(kSampleMs * 1000);
    }
    // Looked at once a pass, so the kill can come about one sampling interval after the deadline.
    if (MonotonicMicros() > endBy) {
      figures.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  // Taken before wait4, so that reaping is not counted; after a kill it marks the moment of the
  // signal.
  figures.endMonoUs = MonotonicMicros();
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (pidFd >= 0) ::close(pidFd);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  figures.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  // Linux gives ru_maxrss in KiB already, so it needs no conversion.
  figures.peakResidentKiB = usage.ru_maxrss;
  figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the child is reaped, when it can write no more.
  figures.out = ReadWhole(outPath);
  figures.err = ReadWhole(errPath);
  return figures;
}

}  // namespace k4950::bench
