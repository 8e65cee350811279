#include "cli/output_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "cli/live_terminal.h"
#include "cli/transfer_common.h"
#include "os/program_text.h"

namespace k4950::cli {

struct OutputQueue::State {
  struct Item {
    int fd;
    OutputKind kind;
    std::string text;
  };

  explicit State(Bounds given) : bounds(given) {}

  const Bounds bounds;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> items;
  std::size_t progressWaiting = 0;
  std::size_t traceWaiting = 0;
  std::uint64_t traceLeftOut = 0;
  bool writing = false;
  bool ending = false;

  bool Idle() const { return items.empty() && !writing; }

  // Lock held.
  void Push(int fd, OutputKind kind, std::string text) {
    if (kind == OutputKind::Progress) ++progressWaiting;
    if (kind == OutputKind::Trace) ++traceWaiting;
    items.push_back(Item{fd, kind, std::move(text)});
    changed.notify_all();
  }

  // Lock held: the count of trace lines left out, in their place.
  void PushLeftOut(int fd) {
    if (traceLeftOut == 0) return;
    Push(fd, OutputKind::Message,
         "(" + std::to_string(traceLeftOut) + " trace line" + (traceLeftOut == 1 ? "" : "s") +
             " left out: standard error was not being read)\n");
    traceLeftOut = 0;
  }

  bool Offer(int fd, OutputKind kind, std::string_view text) {
    std::lock_guard lock(mutex);
    if (kind == OutputKind::Progress && progressWaiting >= bounds.progress) return false;
    if (kind == OutputKind::Trace) {
      if (traceWaiting >= bounds.trace) {
        ++traceLeftOut;
        return false;
      }
      PushLeftOut(fd);
    }
    Push(fd, kind, std::string(text));
    return true;
  }

  void Write() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !items.empty() || ending; });
      if (items.empty()) return;
      Item item = std::move(items.front());
      items.pop_front();
      if (item.kind == OutputKind::Progress) --progressWaiting;
      if (item.kind == OutputKind::Trace) --traceWaiting;
      writing = true;
      lock.unlock();
      WriteAll(item.fd, item.text);
      lock.lock();
      writing = false;
      changed.notify_all();
    }
  }

  // A write that fails (a closed pipe) loses its text, as a print would.
  static void WriteAll(int fd, std::string_view text) {
    if (os::WriteToConsole(fd, text)) return;
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

namespace {

// The queues that take standard output's and error's writes, while there
// are: [0] for standard output, [1] for standard error. One queue for both
// when they are one file (a terminal, `2>&1`), so that their lines keep
// their order; two otherwise, so that a reader of one that stops reading
// holds up nothing written to the other.
std::mutex activeMutex;
std::shared_ptr<OutputQueue::State> active[2];

std::shared_ptr<OutputQueue::State> Active(std::FILE* stream) {
  std::lock_guard lock(activeMutex);
  return active[stream == stdout ? 0 : 1];
}

bool SameFile(int a, int b) {
  struct stat x {};
  struct stat y {};
  return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::shared_ptr<OutputQueue::State> StartWriter(OutputQueue::Bounds bounds, std::thread& writer) {
  auto state = std::make_shared<OutputQueue::State>(bounds);
  // The thread shares the state, so that one let go at the end never
  // outlives what it writes from.
  writer = std::thread([state] { state->Write(); });
  return state;
}

}  // namespace

bool Emit(std::FILE* stream, OutputKind kind, std::string_view text) {
  // A message on a terminal wraps at words to its width; a pipe has it as
  // it is, a line an event. (Progress is cut to the width where it is drawn,
  // and the trace is for the record.)
  std::string wrapped;
  if (stream == stderr && kind == OutputKind::Message) {
    if (const std::size_t columns = ErrorTerminalColumns()) {
      wrapped = WrapWords(std::string(text), columns);
      text = wrapped;
    }
  }
  if (stream == stdout || stream == stderr) {
    if (const auto state = Active(stream)) {
      // What stdio still holds goes first, so that nothing overtakes it.
      std::fflush(stream);
      return state->Offer(::fileno(stream), kind, text);
    }
  }
  os::WriteText(stream, text);
  std::fflush(stream);
  return true;
}

OutputQueue::OutputQueue(Bounds bounds) : bounds_(bounds) {
  err_ = StartWriter(bounds, errWriter_);
  try {
    out_ = SameFile(STDOUT_FILENO, STDERR_FILENO) ? err_ : StartWriter(bounds, outWriter_);
  } catch (...) {
    // No second thread: the first ends before the failure goes on.
    {
      std::lock_guard lock(err_->mutex);
      err_->ending = true;
      err_->changed.notify_all();
    }
    errWriter_.join();
    throw;
  }
  std::lock_guard lock(activeMutex);
  active[0] = out_;
  active[1] = err_;
}

OutputQueue::~OutputQueue() {
  {
    std::lock_guard lock(activeMutex);
    active[0].reset();
    active[1].reset();
  }
  const auto deadline = std::chrono::steady_clock::now() + bounds_.grace;
  for (const auto& state : {err_, out_}) {
    std::unique_lock lock(state->mutex);
    state->PushLeftOut(STDERR_FILENO);
    state->ending = true;
    state->changed.notify_all();
  }
  // A writer that has written everything ends at once and is joined, so
  // that no thread of ours is left when the program ends; one that a reader
  // still holds is let go.
  const auto finish = [&](const std::shared_ptr<State>& state, std::thread& writer) {
    if (!writer.joinable()) return;
    std::unique_lock lock(state->mutex);
    const bool drained = state->changed.wait_until(lock, deadline, [&] { return state->Idle(); });
    lock.unlock();
    if (drained) {
      writer.join();
    } else {
      writer.detach();
    }
  };
  finish(out_, outWriter_);
  finish(err_, errWriter_);
}

bool OutputQueue::Drained() const {
  for (const auto& state : {out_, err_}) {
    std::lock_guard lock(state->mutex);
    if (!state->Idle()) return false;
  }
  return true;
}

}  // namespace k4950::cli
