// k4950-wine-costs: what the two primitives that a port's start-up is made
// of cost where this Windows program runs: making a thread, and one call
// that the system must answer itself (an event reset: under wine, a round
// trip to the one wineserver process that every thread of every program in
// the prefix shares). Printed for bench/wine_many.sh, beside the spread of
// the first probes that they bound: every port of a run has a thread of
// its own, and each port's start (its thread, its port, its file, its first
// waits) is a few dozen such calls.
//
// Usage: k4950-wine-costs [THREADS [CALLS]]   (512 threads, 20000 calls)
// Exit status: 0 measured, 2 a thread or an event could not be made.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now;
}

struct Calls {
  HANDLE ready = nullptr;  // released by each thread once it waits for `go`
  HANDLE go = nullptr;
  int count = 0;
};

DWORD WINAPI WaitForGo(void* go) {
  ::WaitForSingleObject(static_cast<HANDLE>(go), INFINITE);
  return 0;
}

DWORD WINAPI ResetMany(void* argument) {
  const Calls& calls = *static_cast<const Calls*>(argument);
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ReleaseSemaphore(calls.ready, 1, nullptr);
  ::WaitForSingleObject(calls.go, INFINITE);
  for (int i = 0; i < calls.count; ++i) ::ResetEvent(event);
  ::CloseHandle(event);
  return 0;
}

bool JoinAll(std::vector<HANDLE>& threads) {
  for (std::size_t i = 0; i < threads.size(); i += MAXIMUM_WAIT_OBJECTS) {
    const auto count =
        static_cast<DWORD>(std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, threads.size() - i));
    if (::WaitForMultipleObjects(count, threads.data() + i, TRUE, INFINITE) == WAIT_FAILED) {
      return false;
    }
  }
  for (HANDLE thread : threads) ::CloseHandle(thread);
  threads.clear();
  return true;
}

// Makes `count` threads one after the other, as the runner does, each
// waiting until all are there; the time to make them, in milliseconds.
double MakeThreads(int count) {
  HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> threads;
  const LARGE_INTEGER start = Now();
  for (int i = 0; i < count; ++i) {
    HANDLE thread = ::CreateThread(nullptr, 0, WaitForGo, go, 0, nullptr);
    if (!thread) break;
    threads.push_back(thread);
  }
  const double made = Milliseconds(start, Now());
  const bool all = static_cast<int>(threads.size()) == count;
  ::SetEvent(go);
  JoinAll(threads);
  ::CloseHandle(go);
  return all ? made : -1;
}

// `threads` threads make `calls` calls each, all at once; the time from
// their start to the last one's end, in milliseconds.
double MakeCalls(int threads, int calls) {
  Calls shared{::CreateSemaphoreW(nullptr, 0, threads, nullptr),
               ::CreateEventW(nullptr, TRUE, FALSE, nullptr), calls};
  std::vector<HANDLE> running;
  for (int i = 0; i < threads; ++i) {
    HANDLE thread = ::CreateThread(nullptr, 0, ResetMany, &shared, 0, nullptr);
    if (!thread) break;
    running.push_back(thread);
  }
  const bool all = static_cast<int>(running.size()) == threads;
  for (std::size_t i = 0; i < running.size(); ++i) {
    ::WaitForSingleObject(shared.ready, INFINITE);  // every thread at its wait
  }
  const LARGE_INTEGER start = Now();
  ::SetEvent(shared.go);
  JoinAll(running);
  const double took = Milliseconds(start, Now());
  ::CloseHandle(shared.go);
  ::CloseHandle(shared.ready);
  return all ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 512;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (threads < 1 || calls < 1) {
    std::fprintf(stderr, "usage: k4950-wine-costs [THREADS [CALLS]]\n");
    return 2;
  }
  const double made = MakeThreads(threads);
  const double alone = MakeCalls(1, calls);
  const int together = std::max(1, calls / 256);
  const double many = MakeCalls(256, together);
  if (made < 0 || alone < 0 || many < 0) {
    std::fprintf(stderr, "k4950-wine-costs: a thread or an event could not be made\n");
    return 2;
  }
  std::printf("threads: %d made one after the other in %.1f ms, %.3f ms each\n", threads, made,
              made / threads);
  std::printf(
      "calls answered by the system (event resets): %.1f us each from one thread, "
      "%.1f us each from 256 threads at once (%d calls each)\n",
      alone * 1000.0 / calls, many * 1000.0 / (256.0 * together), together);
  return 0;
}
