#include "win32/file_chooser.h"

#include <commdlg.h>

#include <vector>

#include "dialog/dialog_logic.h"

namespace k4950::win32 {

std::string ChooseBackupFile(HWND owner, ChooserForm form, const std::string& startFolder) {
  // "Config Files (*.k4950)\0*.k4950\0\0": one filter entry.
  std::string filter(ui::kFileFilterName);
  filter += '\0';
  filter += ui::kFileFilterPattern;
  filter += '\0';
  filter += '\0';

  std::vector<char> path(32 * 1024, '\0');
  OPENFILENAMEA chooser{};
  chooser.lStructSize = sizeof chooser;
  chooser.hwndOwner = owner;
  chooser.lpstrFilter = filter.c_str();
  chooser.nFilterIndex = 1;
  chooser.lpstrFile = path.data();
  chooser.nMaxFile = static_cast<DWORD>(path.size());
  chooser.lpstrInitialDir = startFolder.c_str();
  chooser.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  BOOL chosen = FALSE;
  if (form == ChooserForm::Open) {
    chooser.Flags |= OFN_FILEMUSTEXIST;
    chosen = ::GetOpenFileNameA(&chooser);
  } else {
    chosen = ::GetSaveFileNameA(&chooser);
  }
  return chosen ? std::string(path.data()) : std::string();
}

}  // namespace k4950::win32
