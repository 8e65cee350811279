// What the drivers share that work another process's windows under wine
// (dialog_driver, installer_driver): the first failure ends the driver with
// its word, waits have a deadline, and a step is a line printed on standard
// output answered by a line on standard input, so that the caller can take
// a screenshot between the steps.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace k4950::wine {

[[noreturn]] inline void Fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Waits, with a deadline, for a condition the other process will make true;
// its windows give no event to wait on here.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string Text(HWND window) {
  char text[2048] = {};
  ::SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// The program's main dialog once it shows (up to 60 s), with its process to
// wait on; `missing` is the failure's word when it does not show.
struct MainDialog {
  HWND window;
  HANDLE process;
};
inline MainDialog WaitForMainDialog(const std::string& missing) {
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = ::FindWindowA("#32770", "K4950 PC Configuration Backup")); },
               std::chrono::seconds(60))) {
    Fail(missing);
  }
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  return {window, ::OpenProcess(SYNCHRONIZE, FALSE, process)};
}

// Prints the step's name and waits for the caller's line.
inline void Pause(const char* step) {
  std::printf("%s\n", step);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace k4950::wine
