#include "win32/message_box.h"

#include "os/win32_text.h"
#include "res/string_table.h"
#include "win32/config_app.h"

namespace k4950::win32 {

std::string ResourceString(UINT id, const std::string& fallback) {
  // Only LoadStringW hands out a pointer into the resource for a zero length;
  // LoadStringA needs a buffer. Every text of the table is far shorter.
  char text[1024];
  const int length = ::LoadStringA(theApp.m_hInstance, id, text, static_cast<int>(sizeof text));
  if (length > 0) return std::string(text, static_cast<std::size_t>(length));
  if (!fallback.empty()) return fallback;
  return std::string(k4950::LoadString(id));
}

void ShowStringMessage(HWND owner, UINT id, const std::string& detail,
                       const std::string& fallback) {
  std::string text = ResourceString(id, fallback);
  if (!detail.empty()) text += "\n\n" + detail;
  // The detail may name a file in any language.
  ::MessageBoxW(owner, os::WideFromUtf8(text).c_str(),
                os::WideFromUtf8(theApp.m_strAppName).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace k4950::win32
