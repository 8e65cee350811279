// Ctrl-C, Ctrl-Break and the console window's Close on Windows: the system
// calls the console control handler on a thread of its own.
#include <windows.h>

#include <atomic>

#include "cli/interrupts.h"

namespace k4950::cli {

namespace {

// The handler takes no argument; it finds the watcher's stop source here.
std::atomic<std::stop_source*> g_interrupts{nullptr};

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (std::stop_source* source = g_interrupts.load()) {
        source->request_stop();
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// A write to a pipe whose reader has gone fails there without a signal.
void IgnoreBrokenPipes() {}

struct InterruptWatcher::Impl {
  std::stop_source source;
};

InterruptWatcher::InterruptWatcher() : impl_(std::make_unique<Impl>()) {
  g_interrupts.store(&impl_->source);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_interrupts.store(nullptr);
}

std::stop_token InterruptWatcher::Token() const { return impl_->source.get_token(); }

}  // namespace k4950::cli
