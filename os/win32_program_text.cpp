// win32_text.h brings windows.h, which shellapi.h needs first.
#include "os/win32_text.h"

#include <io.h>
#include <shellapi.h>

#include <algorithm>

#include "os/program_text.h"

namespace k4950::os {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(words[i]));
  ::LocalFree(words);
  return arguments;
}

bool WriteToConsole(int fd, std::string_view text) {
  const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return false;
  const std::wstring wide = WideFromUtf8(text);
  std::size_t at = 0;
  while (at < wide.size()) {
    // Some consoles refuse a single write of more than 64 KiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
    DWORD written = 0;
    // A console that takes nothing more loses the rest, as a print would.
    if (!::WriteConsoleW(console, wide.data() + at, chunk, &written, nullptr) || written == 0) {
      return true;
    }
    at += written;
  }
  return true;
}

void WriteText(std::FILE* stream, std::string_view text) {
  const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // What the C runtime holds goes first, so that the order stays.
  std::fflush(stream);
  WriteToConsole(::_fileno(stream), text);
}

}  // namespace k4950::os
