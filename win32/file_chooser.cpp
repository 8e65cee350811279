/*
 * Shows the system's open or save dialog and returns the chosen path as UTF-8; OPENFILENAMEW holds
 * only pointers, so the filter, path and start folder stay in locals that outlive the call.
 */
#include "win32/file_chooser.h"

#include <commdlg.h>

#include <vector>

#include "dialog/dialog_logic.h"
#include "os/win32_text.h"

namespace k4950::win32 {

std::string ChooseBackupFile(HWND owner, ChooserForm form, const std::string& startFolder) {
  // "Config Files (*.k4950)\0*.k4950\0\0": one filter entry.
  std::wstring filter = os::WideFromUtf8(ui::kFileFilterName);
  // Nulls are appended as single characters, because a string literal would end at its first one.
  // The last of them closes the list.
  filter += L'\0';
  filter += os::WideFromUtf8(ui::kFileFilterPattern);
  filter += L'\0';
  filter += L'\0';

  // Wide, so that a folder or a name in any language can be chosen.
  std::vector<wchar_t> path(32 * 1024, L'\0');
  const std::wstring start = os::WideFromUtf8(startFolder);
  OPENFILENAMEW chooser{};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = owner;
  chooser.lpstrFilter = filter.c_str();
  chooser.nFilterIndex = 1;
  chooser.lpstrFile = path.data();
  chooser.nMaxFile = static_cast<DWORD>(path.size());
  chooser.lpstrInitialDir = start.c_str();
  chooser.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  BOOL chosen = FALSE;
  if (form == ChooserForm::Open) {
    chooser.Flags |= OFN_FILEMUSTEXIST;
    chosen = ::GetOpenFileNameW(&chooser);
  } else {
    chosen = ::GetSaveFileNameW(&chooser);
  }
  // A cancelled and a failed call both return zero, so both end as the empty string.
  return chosen ? os::Utf8FromWide(path.data()) : std::string();
}

}  // namespace k4950::win32
