#include "win32/gui_front_end.h"

namespace k4950::win32 {

GuiFrontEnd::GuiFrontEnd(bridge::RequestTarget& target)
    : QueuedFrontEnd(target, [this] { Wake(); }) {}

// The message carries nothing: the requests wait in the queue, under its lock.
void GuiFrontEnd::Wake() { ::PostMessageA(window_.load(), WM_APP_WORKER_REQUEST, 0, 0); }

}  // namespace k4950::win32
