#include "cli/port_runner.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace k4950::cli {

// A port whose job could not run at all (no thread to be had, memory gone):
// the others go on, and this one says why.
PortResult NotRun(const std::string& why) {
  PortResult result;
  result.status = 1;
  result.result = "not run";
  result.message = why;
  return result;
}

std::string NoThreadMessage(const std::system_error& failure) {
  std::string text = std::string("No thread could be started: ") + failure.code().message();
  if (failure.code() == std::errc::resource_unavailable_try_again) {
#ifdef _WIN32
    // Windows has no such limit: a thread fails there when the room for its
    // stack in this 32-bit program's address space, or memory, runs out.
    text += " (no room is left for another thread's stack: fewer ports at a time will run)";
#else
    text += " (the limit on processes and threads, ulimit -u, is reached)";
#endif
  }
  return text + ".";
}

std::vector<PortResult> RunOnEveryPort(const std::vector<PortJob>& jobs,
                                       const std::vector<PortProgress*>& progress,
                                       std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::vector<PortResult> results(jobs.size());
  const auto run = [&](std::size_t i) {
    const Clock::time_point start = Clock::now();
    try {
      results[i] = jobs[i](*progress[i], stop);
    } catch (const std::system_error& failure) {
      results[i] = NotRun(NoThreadMessage(failure));
    } catch (const std::exception& failure) {
      results[i] = NotRun(failure.what());
    }
    results[i].seconds = Clock::now() - start;
    progress[i]->Ended(results[i]);
  };
  // A job alone runs here: this thread would only wait for it.
  if (jobs.size() == 1) {
    run(0);
    return results;
  }
  {
    // Each thread writes its own result only; they are read once all have
    // been joined.
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      try {
        threads.emplace_back(run, i);
      } catch (const std::system_error& failure) {
        results[i] = NotRun(NoThreadMessage(failure));
        progress[i]->Ended(results[i]);
      }
    }
  }  // the threads are joined here
  return results;
}

int CombinedStatus(const std::vector<PortResult>& results) {
  int status = 0;
  for (const PortResult& result : results) status = std::max(status, result.status);
  return status;
}

}  // namespace k4950::cli
