// Drives the native dialog ("K4950 PC Config.exe", already running in the same
// wine prefix) through one upload, as a user would: it checks that the start
// button has the focus, types the file name, picks the port, opens the port
// list, presses the start button, answers the reminder and the completion
// message, and opens the About box. Then two downloads, each closed while it
// runs: the first ends while the question is open, so that the question goes
// and the download's own message follows; the second goes on when the
// question is answered Go On, and ends with the program when it is answered
// Stop. It reaches the controls by their identifiers, so it needs no screen
// coordinates.
//
//   dialog_driver FILE PORT-INDEX
//   dialog_driver --close-during-upload FILE PORT-INDEX
//
// The second form starts an upload into FILE and closes the dialog (Esc) in
// its data phase: the program ends at once, asking nothing.
//
// The port at PORT-INDEX must be one the system has: its entry must name
// what it is, and an instrument must be behind it. The downloads' backups go
// beside FILE. Between the steps it prints a line ("ready", "ports",
// "about", "question") and waits for a line on standard input, so that the
// caller can take screenshots. Exit status 0 when every step happened as
// expected; the first failure is printed.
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
#include "tests/wine/window_driver.h"

namespace {

using k4950::wine::Fail;
using k4950::wine::Pause;
using k4950::wine::Text;
using k4950::wine::WaitFor;
using namespace std::chrono_literals;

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

// The window that has the keyboard focus in the thread that runs `window`.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// The close question is captioned as the messages are: it is the one with a
// Stop button.
HWND FindQuestion(HWND owner) {
  HWND window = nullptr;
  while ((window = ::FindWindowExA(nullptr, window, "#32770", "K4950 PC Config")) != nullptr) {
    if (::GetWindow(window, GW_OWNER) == owner && ::IsWindowVisible(window) &&
        ::GetDlgItem(window, IDABORT) != nullptr) {
      return window;
    }
  }
  return nullptr;
}

// A whole backup of `size` bytes and its end marker, at `path`.
void WriteBackup(const std::string& path, std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  bytes += "####";
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    Fail("cannot write " + path);
  }
  ::CloseHandle(file);
}

}  // namespace

// An upload closed in its data phase ends the program at once: the earlier
// backup is untouched, and what arrived is kept as the partial.
int CloseDuringUpload(HWND dialog, HANDLE dialogProcess, const std::string& file, int portIndex) {
  HWND ports = ::GetDlgItem(dialog, IDC_PORT);
  ::SendMessageA(::GetDlgItem(dialog, IDC_FILENAME), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(file.c_str()));
  ::SendMessageA(ports, CB_SETCURSEL, portIndex, 0);
  ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PORT, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(ports));
  Press(dialog, IDOK);
  Press(WaitForBox(dialog, "Check K4950 Mode"), IDOK);
  HWND progressText = ::GetDlgItem(dialog, IDC_PROGRESS);
  if (!WaitFor([&] { return Text(progressText) == "Uploading..."; }, 30s)) {
    Fail("the upload did not reach its data phase");
  }
  ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  if (::WaitForSingleObject(dialogProcess, 10000) != WAIT_OBJECT_0) {
    Fail("Esc during an upload did not end the program (a question: " +
         std::string(FindQuestion(dialog) != nullptr ? "yes" : "no") + ")");
  }
  std::printf("passed\n");
  return 0;
}

int main(int argc, char** argv) {
  const bool closeDuringUpload = argc == 4 && std::string(argv[1]) == "--close-during-upload";
  if (argc != 3 && !closeDuringUpload) {
    Fail("usage: dialog_driver [--close-during-upload] FILE PORT-INDEX");
  }
  const std::string file = argv[argc - 2];
  const int portIndex = std::atoi(argv[argc - 1]);

  const k4950::wine::MainDialog program =
      k4950::wine::WaitForMainDialog("the dialog did not appear");
  HWND dialog = program.window;
  HANDLE dialogProcess = program.process;
  if (closeDuringUpload) return CloseDuringUpload(dialog, dialogProcess, file, portIndex);

  // What the dialog starts with.
  if (Text(::GetDlgItem(dialog, IDOK)) != "Upload File") Fail("start button caption");
  if (Text(::GetDlgItem(dialog, IDC_BROWSE)) != "Save as...") Fail("Browse caption");
  HWND ports = ::GetDlgItem(dialog, IDC_PORT);
  if (::SendMessageA(ports, CB_GETCOUNT, 0, 0) != 256) Fail("the port list does not hold 256");
  // The focus starts on the start button, not on the checked radio button.
  if (!WaitFor([&] { return FocusOf(dialog) == ::GetDlgItem(dialog, IDOK); }, 5s)) {
    Fail("the focus is on control " + std::to_string(::GetDlgCtrlID(FocusOf(dialog))) +
         ", not on the start button");
  }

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

  // Downloads, closed while they run. A download starts as the user starts
  // it; closing asks once the progress shows that it runs.
  const std::string folder = file.substr(0, file.find_last_of('\\') + 1);
  HWND fileName = ::GetDlgItem(dialog, IDC_FILENAME);
  Press(dialog, IDC_DOWNLOAD);
  if (!WaitFor([&] { return Text(::GetDlgItem(dialog, IDOK)) == "Download File"; }, 5s)) {
    Fail("Download Config. did not caption the start button");
  }
  const auto startDownload = [&](const std::string& backup, std::size_t size) {
    WriteBackup(backup, size);
    ::SendMessageA(fileName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(backup.c_str()));
    Press(dialog, IDOK);
    Press(WaitForBox(dialog, "Check K4950 Mode"), IDOK);
    if (!WaitFor([&] { return !Text(progressText).empty(); }, 10s))
      Fail("the download did not start");
  };
  const auto ask = [&](UINT how) {
    ::PostMessageA(dialog, how, how == WM_COMMAND ? MAKEWPARAM(IDCANCEL, BN_CLICKED) : 0, 0);
    HWND question = nullptr;
    if (!WaitFor([&] { return (question = FindQuestion(dialog)) != nullptr; }, 10s)) {
      Fail("closing during a download asked nothing");
    }
    return question;
  };

  // A download of some 2 s at the line's rate: closed (Esc) at once, it ends
  // while the question is open.
  startDownload(folder + "short.k4950", 3000);
  HWND question = ask(WM_COMMAND);
  std::printf("question: %s\n", BoxText(question).c_str());
  if (BoxText(question).find("only part of a configuration") == std::string::npos) {
    Fail("the question does not say what stopping does");
  }
  if (Text(::GetDlgItem(question, IDABORT)) != "Stop" ||
      Text(::GetDlgItem(question, IDCANCEL)) != "Go On") {
    Fail("the question's answers are not Stop and Go On");
  }
  if (!WaitFor([&] { return FocusOf(question) == ::GetDlgItem(question, IDCANCEL); }, 5s)) {
    Fail("Go On is not the question's focus");
  }
  Pause("question");
  HWND own = nullptr;
  if (!WaitFor(
          [&] {
            return FindQuestion(dialog) == nullptr &&
                   (own = FindOwned(dialog, "K4950 PC Config")) != nullptr;
          },
          30s)) {
    Fail("the question stayed, or no message followed it");
  }
  if (BoxText(own) != "Download Complete") Fail("the download ended with \"" + BoxText(own) + "\"");
  if (!::IsWindowVisible(dialog)) Fail("the dialog closed without an answer");
  Press(own, IDOK);
  if (!WaitFor([&] { return Text(progressText).empty(); }, 10s)) Fail("progress not cleared");

  // A download of some 14 s: Go On (by its button, after the close box)
  // leaves it running; Stop (after Esc) stops it and ends the program.
  startDownload(folder + "long.k4950", 20000);
  question = ask(WM_CLOSE);
  Press(question, IDCANCEL);
  if (!WaitFor([&] { return FindQuestion(dialog) == nullptr; }, 10s))
    Fail("Go On left the question");
  if (Text(progressText).empty() || FindOwned(dialog, "K4950 PC Config") != nullptr) {
    Fail("after Go On the download no longer runs");
  }
  question = ask(WM_COMMAND);
  Press(question, IDABORT);
  if (::WaitForSingleObject(dialogProcess, 10000) != WAIT_OBJECT_0) {
    Fail("Stop in the question did not end the program");
  }
  std::printf("passed\n");
  return 0;
}
