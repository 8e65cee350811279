// Drives the installer's pages (k4950-pc-config-VERSION-win32.exe, started in
// the same wine prefix) as a user would: it answers "remove the earlier
// version first" with Yes where it is asked, goes through the welcome page, chooses k4950.exe
// on the PATH for all users and a desktop shortcut on the options page, takes
// the folder and the Start menu folder as offered, installs, and finishes
// with the "Run K4950 PC Config" box checked. Then it closes the program
// that the box started. It checks on every page that the foot carries our
// own name, not NSIS's. It presses the pages' buttons by their identifiers
// and finds the options by their texts, so it needs no screen coordinates.
//
//   installer_driver
//
// On each page it prints the page's name ("earlier", "welcome", "options",
// "folder", "start menu", "finish", "running"; "path left alone" for the
// word about a Path it cannot change safely) and waits for a line on
// standard input, so that the caller can take screenshots. Exit status 0
// when every step happened as expected; the first failure is printed.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/window_driver.h"

namespace {

using k4950::wine::Fail;
using k4950::wine::Pause;
using k4950::wine::Text;
using k4950::wine::WaitFor;
using namespace std::chrono_literals;

const std::string kCaption = "K4950 PC Config Setup";
const std::string kBranding = "K4950 PC Config 1.0.0.1, Tarn Instruments";

BOOL CALLBACK Collect(HWND child, LPARAM into) {
  reinterpret_cast<std::vector<HWND>*>(into)->push_back(child);
  return TRUE;
}

// Every window inside `window`, the page's controls among them.
std::vector<HWND> Descendants(HWND window) {
  std::vector<HWND> all;
  ::EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

bool Shows(HWND window, const std::string& text) {
  for (HWND child : Descendants(window)) {
    if (::IsWindowVisible(child) && Text(child).find(text) != std::string::npos) return true;
  }
  return false;
}

// The visible button inside `window` whose caption, without its access key's
// '&', is `caption`.
HWND Button(HWND window, const std::string& caption) {
  for (HWND child : Descendants(window)) {
    char cls[32] = {};
    ::GetClassNameA(child, cls, sizeof cls);
    std::string text = Text(child);
    std::erase(text, '&');
    if (std::string(cls) == "Button" && ::IsWindowVisible(child) && text == caption) return child;
  }
  return nullptr;
}

// A page's caption may carry a page's own words after the installer's.
HWND VisibleWindow(const std::string& caption, const std::function<bool(HWND)>& also) {
  HWND window = nullptr;
  while ((window = ::FindWindowExA(nullptr, window, "#32770", nullptr)) != nullptr) {
    if (::IsWindowVisible(window) && Text(window).starts_with(caption) && also(window))
      return window;
  }
  return nullptr;
}

void Click(HWND button, const std::string& what) {
  if (button == nullptr) Fail("no " + what);
  if (!WaitFor([&] { return ::IsWindowEnabled(button) != FALSE; }, 10s)) Fail(what + " stays off");
  ::PostMessageA(button, BM_CLICK, 0, 0);
}

// The installer's window once it shows the page that holds `marker`. The
// pages with a foot (all but the welcome and the finish page, which use the
// whole window) must show ours; none may name NSIS's maker.
HWND WaitForPage(const char* name, const std::string& marker, bool withFoot = true) {
  HWND page = nullptr;
  const auto shown = [&] {
    page = VisibleWindow(kCaption, [&](HWND w) { return Shows(w, marker); });
    return page != nullptr;
  };
  if (!WaitFor(shown, 60s)) Fail("no " + std::string(name) + " page (\"" + marker + "\")");
  if (withFoot && !Shows(page, kBranding)) {
    Fail("the " + std::string(name) + " page's foot is not ours");
  }
  for (HWND child : Descendants(page)) {
    if (Text(child).find("Nullsoft") != std::string::npos) {
      Fail("the " + std::string(name) + " page names Nullsoft");
    }
  }
  return page;
}

// The outer window's Next, Install or Finish: IDOK.
void Next(HWND page) { Click(::GetDlgItem(page, IDOK), "Next button"); }

}  // namespace

int main() {
  // An earlier installation: the installer offers to remove it first.
  HWND earlier = nullptr;
  const auto begun = [&] {
    earlier = VisibleWindow(kCaption, [](HWND w) { return ::GetDlgItem(w, IDYES) != nullptr; });
    return earlier != nullptr ||
           VisibleWindow(kCaption, [](HWND w) { return Shows(w, "Welcome to"); }) != nullptr;
  };
  if (!WaitFor(begun, 60s)) Fail("the installer did not begin");
  if (earlier != nullptr) {
    Pause("earlier");
    Click(::GetDlgItem(earlier, IDYES), "Yes button");
  }

  HWND page = WaitForPage("welcome", "Welcome to", false);
  Pause("welcome");
  Next(page);

  page = WaitForPage("options", "Install Options");
  Click(Button(page, "Add k4950.exe to the PATH for all users"), "PATH option for all users");
  HWND desktop = Button(page, "Create a desktop shortcut to K4950 PC Config");
  Click(desktop, "desktop shortcut option");
  if (!WaitFor([&] { return ::SendMessageA(desktop, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5s)) {
    Fail("the desktop shortcut option did not check");
  }
  Pause("options");
  Next(page);

  page = WaitForPage("folder", "Choose Install Location");
  Pause("folder");
  Next(page);

  page = WaitForPage("start menu", "Choose Start Menu Folder");
  Pause("start menu");
  Next(page);

  // A Path the installer cannot change safely is left as it is, with a word.
  const std::string leftAlone = "The PATH is left as it is";
  HWND word = nullptr;
  const auto finished = [&] {
    word = VisibleWindow(kCaption, [&](HWND w) {
      return ::GetDlgItem(w, IDOK) != nullptr && ::GetDlgItem(w, IDCANCEL) == nullptr &&
             Shows(w, leftAlone);
    });
    return word != nullptr ||
           VisibleWindow(kCaption, [](HWND w) { return Shows(w, "Completing"); });
  };
  if (!WaitFor(finished, 60s)) Fail("the installation did not finish");
  if (word != nullptr) {
    Pause("path left alone");
    Click(::GetDlgItem(word, IDOK), "OK of the PATH's word");
  }
  page = WaitForPage("finish", "Completing", false);
  HWND run = Button(page, "Run K4950 PC Config");
  if (run == nullptr) Fail("the finish page has no \"Run K4950 PC Config\" box");
  if (::SendMessageA(run, BM_GETCHECK, 0, 0) != BST_CHECKED) Fail("the Run box is not checked");
  Pause("finish");
  Next(page);

  // The box started the installed program.
  const k4950::wine::MainDialog program =
      k4950::wine::WaitForMainDialog("the program did not start from the finish page");
  Pause("running");
  ::PostMessageA(program.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  if (program.process == nullptr ||
      ::WaitForSingleObject(program.process, 10000) != WAIT_OBJECT_0) {
    Fail("the program did not end");
  }
  std::printf("passed\n");
  return 0;
}
