// A thin dialog base in place of a class library: a modal dialog from a
// template whose dialog procedure dispatches to handlers through a message
// map. A derived dialog lists its entries (GetMessageMap); whatever the map
// does not handle goes to the base's own entries (IDOK, IDCANCEL, F1) and
// then to the system's default processing.
#pragma once

#include <span>
#include <string>

#include "win32/win32_api.h"

namespace k4950::win32 {

class CDialog {
 public:
  // `owner` null: the application's main window owns the dialog, if there is
  // one while it runs.
  explicit CDialog(UINT templateId, HWND owner = nullptr);
  virtual ~CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog until EndDialog; IDOK, IDCANCEL, or -1 when it cannot be
  // created.
  INT_PTR DoModal();

  HWND GetSafeHwnd() const { return m_hWnd; }

 protected:
  using CommandHandler = void (CDialog::*)();
  // Gives the dialog procedure's result: FALSE leaves the message to the
  // default processing.
  using MessageHandler = INT_PTR (CDialog::*)(WPARAM, LPARAM);

  struct MessageMapEntry {
    UINT message;
    UINT code;  // WM_COMMAND: the notification code
    UINT id;    // WM_COMMAND: the control
    CommandHandler command;
    MessageHandler handler;
  };

  template <class T>
  static MessageMapEntry MapCommand(UINT code, UINT id, void (T::*handler)()) {
    return {WM_COMMAND, code, id, static_cast<CommandHandler>(handler), nullptr};
  }
  template <class T>
  static MessageMapEntry MapMessage(UINT message, INT_PTR (T::*handler)(WPARAM, LPARAM)) {
    return {message, 0, 0, nullptr, static_cast<MessageHandler>(handler)};
  }

  virtual std::span<const MessageMapEntry> GetMessageMap() const { return {}; }

  // The base's entries.
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // F1 without Shift, Ctrl or Alt.
  virtual void OnHelp();

  void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  // The item's text as UTF-8, and back.
  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const std::string& text) const;

  HWND m_hWnd = nullptr;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_templateId;
  HWND m_owner;
};

}  // namespace k4950::win32
