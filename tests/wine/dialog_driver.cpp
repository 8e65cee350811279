// Drives the native dialog ("K4950 PC Config.exe", already running in the same
// wine prefix) through one upload, as a user would: it types the file name,
// picks the port, opens the port list, presses the start button, answers the
// reminder and the completion message, opens the About box and closes
// everything. It reaches the controls by their identifiers, so it needs no
// screen coordinates.
//
//   dialog_driver FILE PORT-INDEX
//
// The port at PORT-INDEX must be one the system has: its entry must name
// what it is. Between the steps it prints a line ("ready", "ports",
// "about") and waits for a line on standard input, so that the caller can
// take screenshots. Exit status 0 when every step happened as expected; the
// first failure is printed.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "res/resource.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void Fail(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Waits, with a deadline, for a condition the dialog's process will make
// true; the windows of another process give no event to wait on here.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string Text(HWND window) {
  char text[1024] = {};
  ::SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

BOOL CALLBACK FindStaticText(HWND child, LPARAM found) {
  char cls[32] = {};
  ::GetClassNameA(child, cls, sizeof cls);
  if (std::string(cls) == "Static" && ::GetWindowTextLengthA(child) > 0) {
    *reinterpret_cast<std::string*>(found) = Text(child);
    return FALSE;
  }
  return TRUE;
}

// An entry of the port list, which holds its texts as the system's wide
// strings.
std::string EntryText(HWND list, int index) {
  wchar_t text[1024] = {};
  const LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, index, 0);
  if (length == CB_ERR || length >= static_cast<LRESULT>(std::size(text))) return {};
  ::SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
  char utf8[4096] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

// A message box's text is its static control.
std::string BoxText(HWND box) {
  std::string text;
  ::EnumChildWindows(box, FindStaticText, reinterpret_cast<LPARAM>(&text));
  return text;
}

HWND FindOwned(HWND owner, const std::string& caption) {
  HWND window = nullptr;
  while ((window = ::FindWindowExA(nullptr, window, "#32770", caption.c_str())) != nullptr) {
    if (::GetWindow(window, GW_OWNER) == owner && ::IsWindowVisible(window)) return window;
  }
  return nullptr;
}

HWND WaitForBox(HWND owner, const std::string& caption) {
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = FindOwned(owner, caption)) != nullptr; }, 60s)) {
    Fail("no box \"" + caption + "\" appeared");
  }
  return box;
}

void Press(HWND dialog, int id) {
  HWND button = ::GetDlgItem(dialog, id);
  if (button == nullptr) Fail("no button " + std::to_string(id));
  ::PostMessageA(button, BM_CLICK, 0, 0);
}

void Pause(const char* step) {
  std::printf("%s\n", step);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: dialog_driver FILE PORT-INDEX");
  const std::string file = argv[1];
  const int portIndex = std::atoi(argv[2]);

  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = ::FindWindowA("#32770", "K4950 PC Configuration Backup")); },
               60s)) {
    Fail("the dialog did not appear");
  }
  DWORD process = 0;
  ::GetWindowThreadProcessId(dialog, &process);
  HANDLE dialogProcess = ::OpenProcess(SYNCHRONIZE, FALSE, process);

  // What the dialog starts with.
  if (Text(::GetDlgItem(dialog, IDOK)) != "Upload File") Fail("start button caption");
  if (Text(::GetDlgItem(dialog, IDC_BROWSE)) != "Save as...") Fail("Browse caption");
  HWND ports = ::GetDlgItem(dialog, IDC_PORT);
  if (::SendMessageA(ports, CB_GETCOUNT, 0, 0) != 256) Fail("the port list does not hold 256");

  // The direction round trip changes the captions.
  Press(dialog, IDC_DOWNLOAD);
  if (!WaitFor([&] { return Text(::GetDlgItem(dialog, IDOK)) == "Download File"; }, 5s)) {
    Fail("Download Config. did not caption the start button");
  }
  Press(dialog, IDC_UPLOAD);
  if (!WaitFor([&] { return Text(::GetDlgItem(dialog, IDC_BROWSE)) == "Save as..."; }, 5s)) {
    Fail("Upload Config. did not caption Browse");
  }

  // The port's entry names it: "COM12 \Device\Serial11", not only "COM12".
  const std::string name = "COM" + std::to_string(portIndex + 1);
  const std::string entry = EntryText(ports, portIndex);
  std::printf("port entry: %s\n", entry.c_str());
  if (entry.size() <= name.size() + 1 || entry.compare(0, name.size() + 1, name + " ") != 0) {
    Fail("the entry of " + name + " names nothing: \"" + entry + "\"");
  }

  // The file and the port, as typed and chosen.
  ::SendMessageA(::GetDlgItem(dialog, IDC_FILENAME), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(file.c_str()));
  ::SendMessageA(ports, CB_SETCURSEL, portIndex, 0);
  ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PORT, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(ports));
  Pause("ready");

  // The list opened as a click opens it, and closed again with the port
  // still chosen.
  ::SendMessageA(ports, CB_SHOWDROPDOWN, TRUE, 0);
  if (!WaitFor([&] { return ::SendMessageA(ports, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 5s)) {
    Fail("the port list did not open");
  }
  Pause("ports");
  ::SendMessageA(ports, CB_SHOWDROPDOWN, FALSE, 0);
  if (::SendMessageA(ports, CB_GETCURSEL, 0, 0) != portIndex) Fail("the port list lost the port");

  Press(dialog, IDOK);
  HWND reminder = WaitForBox(dialog, "Check K4950 Mode");
  if (BoxText(reminder).find("PC Configuration") == std::string::npos) Fail("reminder text");
  Press(reminder, IDOK);

  // The progress text goes through its phases; the completion message is
  // captioned with the program's name, "K4950 PC Config.exe" without its
  // extension.
  std::vector<std::string> progress;
  HWND progressText = ::GetDlgItem(dialog, IDC_PROGRESS);
  HWND done = nullptr;
  WaitFor(
      [&] {
        const std::string now = Text(progressText);
        if (progress.empty() || progress.back() != now) progress.push_back(now);
        return (done = FindOwned(dialog, "K4950 PC Config")) != nullptr;
      },
      60s);
  if (done == nullptr) Fail("no completion message");
  const std::string message = BoxText(done);
  std::printf("message: %s\n", message.c_str());
  for (const std::string& text : progress) std::printf("progress: \"%s\"\n", text.c_str());
  if (message != "Upload Complete") Fail("the transfer ended with \"" + message + "\"");
  Press(done, IDOK);
  if (!WaitFor([&] { return Text(progressText).empty(); }, 10s)) Fail("progress not cleared");

  // The About box from the system menu's command.
  ::PostMessageA(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX | 0x0003, 0);
  HWND about = WaitForBox(dialog, "About K4950 PC Config");
  Pause("about");
  Press(about, IDOK);
  if (!WaitFor([&] { return FindOwned(dialog, "About K4950 PC Config") == nullptr; }, 10s)) {
    Fail("OK did not close the About box");
  }

  // Esc (IDCANCEL) ends the program.
  ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  if (::WaitForSingleObject(dialogProcess, 10000) != WAIT_OBJECT_0) Fail("the program did not end");
  std::printf("passed\n");
  return 0;
}
