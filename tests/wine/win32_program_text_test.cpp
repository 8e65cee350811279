// k4950.exe with names outside ASCII: it takes them from the wide command
// line, opens them through the wide API, and prints them as UTF-8 into a
// pipe and as the same characters on a console.
//
// The console case needs a console to show them: wine makes one only with a
// display. Without one it is skipped, unless K4950_WINE_CONSOLE is set
// (scripts/windows-tests sets it once its virtual display runs), when the
// lack of a console is a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/win32_text.h"
#include "tests/wine/win32_temp_dir.h"

namespace k4950::testing {
namespace {

using os::Utf8FromWide;
using os::WideFromUtf8;

// The program under test, by the Windows name of its Linux path.
std::wstring ProgramPath() {
  std::wstring path = L"Z:" + WideFromUtf8(K4950_CLI_PATH);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

struct Finished {
  DWORD status = 0;
  std::string out;  // standard output, when it went to a pipe
};

// Runs k4950.exe with `arguments` in `folder`, its standard output into a
// pipe, or on this program's console when `onConsole`; waits up to 20 s.
std::optional<Finished> RunProgram(const std::wstring& arguments, const std::wstring& folder,
                                   bool onConsole) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!onConsole) {
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
  }
  std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, !onConsole,
                                        0, nullptr, folder.c_str(), &startup, &process);
  if (!onConsole) {
    ::CloseHandle(writeEnd);
    ::CloseHandle(startup.hStdInput);
  }
  if (!started) {
    if (readEnd) ::CloseHandle(readEnd);
    return std::nullopt;
  }
  Finished finished;
  if (!onConsole) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      finished.out.append(buffer, got);
    }
    ::CloseHandle(readEnd);
  }
  const bool ended = ::WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  ::GetExitCodeProcess(process.hProcess, &finished.status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (!ended) return std::nullopt;
  return finished;
}

class ProgramTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = WideFromUtf8(dir_.File("")) + L"café Иван";
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    backup_ = folder_ + L"\\Иван.k4950";
    std::ofstream(std::filesystem::path(backup_), std::ios::binary) << "K4950 configuration####";
  }

  Win32TempDir dir_;
  std::wstring folder_;
  std::wstring backup_;
};

TEST_F(ProgramTextTest, NamesArriveOpenAndGoOutIntoAPipeIntact) {
  // By the full name, and by the name alone in its folder.
  for (const std::wstring& given : {L"\"" + backup_ + L"\"", std::wstring(L"Иван.k4950")}) {
    const auto finished = RunProgram(L"info " + given, folder_, false);
    ASSERT_TRUE(finished) << "k4950.exe did not run or end: " << ::GetLastError();
    EXPECT_EQ(finished->status, 0u) << finished->out;
    const std::string name = Utf8FromWide(given[0] == L'"' ? backup_ : given);
    // A text stream: the line ends in CR LF.
    EXPECT_EQ(finished->out.substr(0, name.size() + 2), name + "\r\n") << finished->out;
  }
}

// The reasons of refused names, in the words the user reads: a folder named
// "." and a device. A verify reads its file before it opens a port, so that
// the port, which is not there, is never reached.
TEST_F(ProgramTextTest, RefusedNamesSayWhy) {
  struct Case {
    const wchar_t* file;
    const char* words;
  };
  for (const Case& c : {Case{L".", "Please specify a destination directory"},
                        Case{L"sub\\..", "Please specify a destination directory"},
                        Case{L"CON", "CON is a device name on Windows"}}) {
    const auto finished =
        RunProgram(std::wstring(L"verify -q -p COM200 -f ") + c.file, folder_, false);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 5u) << finished->out;
    EXPECT_NE(finished->out.find(c.words), std::string::npos) << finished->out;
  }
}

TEST_F(ProgramTextTest, NamesShowOnAConsole) {
  ::FreeConsole();
  const bool required = std::getenv("K4950_WINE_CONSOLE") != nullptr;
  HANDLE console = nullptr;
  DWORD mode = 0;
  if (::AllocConsole()) {
    console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (console == INVALID_HANDLE_VALUE || console == nullptr || !::GetConsoleMode(console, &mode)) {
    if (required) FAIL() << "no console could be made";
    GTEST_SKIP() << "wine makes no console without a display";
  }
  const auto finished = RunProgram(L"info \"" + backup_ + L"\"", folder_, true);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, 0u);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &screen));
  std::wstring shown(static_cast<std::size_t>(screen.dwSize.X) * (screen.dwCursorPosition.Y + 1),
                     L' ');
  DWORD got = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &got));
  EXPECT_NE(shown.find(backup_), std::wstring::npos) << Utf8FromWide(shown);
  ::CloseHandle(console);
  ::FreeConsole();
}

}  // namespace
}  // namespace k4950::testing
