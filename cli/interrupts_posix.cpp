// The signals on POSIX: a thread of its own waits for the Stop signals with
// sigwait, so no signal handler runs inside the transfer.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "cli/interrupts.h"

namespace k4950::cli {

namespace {

// Blocking a signal keeps it pending even when its action is to ignore it,
// and sigwait would then take it: a signal the program was started with
// ignored is left out of the set instead.
bool IgnoredFromTheStart(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

struct InterruptWatcher::Impl {
  sigset_t signals;
  std::stop_source source;
  std::thread thread;
};

InterruptWatcher::InterruptWatcher() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  sigemptyset(&impl.signals);
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) {
    if (!IgnoredFromTheStart(stop)) sigaddset(&impl.signals, stop);
  }
  sigaddset(&impl.signals, SIGUSR1);  // ends the watcher
  pthread_sigmask(SIG_BLOCK, &impl.signals, nullptr);
  impl.thread = std::thread([&impl] {
    int signal = 0;
    while (sigwait(&impl.signals, &signal) == 0) {
      if (signal == SIGUSR1) return;
      impl.source.request_stop();
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  pthread_kill(impl_->thread.native_handle(), SIGUSR1);
  impl_->thread.join();
}

std::stop_token InterruptWatcher::Token() const { return impl_->source.get_token(); }

}  // namespace k4950::cli
