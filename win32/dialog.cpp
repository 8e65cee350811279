/*
 * Runs a modal dialog from a template and turns its window messages into calls on a C++ object.
 * DoModal passes the object's address through DialogBoxParamA; WM_INITDIALOG hands it to
 * DialogProc, which stores it in the window, and later messages fetch it from there and go on to
 * Dispatch. Dispatch tries the message map first, then the built-in OK, Cancel and F1 handling.
 * The item helpers work through m_hWnd, which is set only from WM_INITDIALOG to WM_NCDESTROY.
 */
#include "win32/dialog.h"

#include <algorithm>
#include <vector>

#include "dialog/help_text.h"
#include "os/win32_text.h"
#include "win32/config_app.h"

namespace k4950::win32 {

CDialog::CDialog(UINT templateId, HWND owner) : m_templateId(templateId), m_owner(owner) {}

INT_PTR CDialog::DoModal() {
  HWND owner = m_owner != nullptr ? m_owner : theApp.MainWindow();
  return ::DialogBoxParamA(theApp.m_hInstance, MAKEINTRESOURCEA(m_templateId), owner,
                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

// Through the W functions: a file name may be in any language.
std::string CDialog::GetDlgItemText(int id) const {
  HWND item = GetDlgItem(id);
  // The reported length leaves out the terminating null, hence one more element; an empty item
  // still gets a buffer of 1.
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(item)) + 1);
  const int length = ::GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  // The count actually copied decides, since GetWindowTextLengthW may report more than there is; 0
  // gives an empty string.
  return os::Utf8FromWide({text.data(), static_cast<std::size_t>(length > 0 ? length : 0)});
}

void CDialog::SetDlgItemText(int id, const std::string& text) const {
  ::SetDlgItemTextW(m_hWnd, id, os::WideFromUtf8(text).c_str());
}

void CDialog::OnHelp() {
  const std::string text = ui::HelpText();
  const std::string caption(ui::kHelpCaption);
  ::MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

namespace {

// A template at 0, 0 opens centred over its owner, or on the screen's work
// area when it has none.
void CentreOverOwner(HWND dialog) {
  RECT area{};
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT own{};
  ::GetWindowRect(dialog, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  // An owner from 100 to 900 and a dialog 300 wide give x = 100 + (800 - 300) / 2 = 350.
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  RECT screen{};
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &screen, 0);
  // The left and top limits are applied last, so a dialog larger than the work area keeps its top
  // left corner in view: 1000 wide on 0 to 800, x is first cut to -200 or less, then raised to 0.
  x = std::max<int>(screen.left, std::min<int>(x, screen.right - width));
  y = std::max<int>(screen.top, std::min<int>(y, screen.bottom - height));
  ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    // Set before OnInitDialog, whose overrides may already use the item helpers.
    dialog->m_hWnd = hwnd;
    CentreOverOwner(hwnd);
    return dialog->OnInitDialog();
  }
  auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
  // Some messages, WM_SETFONT among them, come before WM_INITDIALOG, while the window holds no
  // object yet.
  if (dialog == nullptr) return FALSE;
  const INT_PTR result = dialog->Dispatch(message, wParam, lParam);
  // Cleared only after Dispatch, so that a handler for this last message still has the handle.
  if (message == WM_NCDESTROY) dialog->m_hWnd = nullptr;
  return result;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  // The first matching entry wins, and a message handler's result is final: even FALSE does not go
  // on to the switch below.
  for (const MessageMapEntry& entry : GetMessageMap()) {
    if (entry.message != message) continue;
    if (message == WM_COMMAND) {
      if (HIWORD(wParam) != entry.code || LOWORD(wParam) != entry.id) continue;
      (this->*entry.command)();
      return TRUE;
    }
    return (this->*entry.handler)(wParam, lParam);
  }
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        OnOK();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      return FALSE;
    case WM_HELP:
      // A negative state means that the key is down.
      if (::GetKeyState(VK_SHIFT) < 0 || ::GetKeyState(VK_CONTROL) < 0 ||
          ::GetKeyState(VK_MENU) < 0) {
        return FALSE;
      }
      OnHelp();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace k4950::win32
