#include "win32/message_box.h"

#include "res/string_table.h"
#include "win32/config_app.h"

namespace k4950::win32 {

std::string ResourceString(UINT id, const std::string& fallback) {
  // With a zero length LoadStringA gives a pointer into the resource itself.
  const char* text = nullptr;
  const int length = ::LoadStringA(theApp.m_hInstance, id, reinterpret_cast<char*>(&text), 0);
  if (length > 0 && text != nullptr) return std::string(text, static_cast<std::size_t>(length));
  if (!fallback.empty()) return fallback;
  return std::string(k4950::LoadString(id));
}

void ShowStringMessage(HWND owner, UINT id, const std::string& detail,
                       const std::string& fallback) {
  std::string text = ResourceString(id, fallback);
  if (!detail.empty()) text += "\n\n" + detail;
  ::MessageBoxA(owner, text.c_str(), theApp.m_strAppName.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace k4950::win32
