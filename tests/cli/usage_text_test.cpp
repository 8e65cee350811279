// The help and the no-ports advice in each system's words, both built here:
// Windows' texts must send nobody to /dev, dmesg or a signal that Windows
// does not have, Linux's name none of Windows' tools, and neither may run
// past a terminal's 80 columns.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/usage_text.h"

namespace k4950::cli {

// Runs the three text functions for both systems, six cases in all. A case's parameter pairs a
// function with the Platform to pass it; Text() makes the call, and the tests search or measure
// the string that comes back. The PrintTo overloads let a failure report show names where gtest
// would otherwise dump a parameter's bytes.
void PrintTo(Platform platform, std::ostream* out) {
  *out << (platform == Platform::Windows ? "Windows" : "Posix");
}

namespace {

struct TextCase {
  const char* name;
  std::string (*text)(Platform);
};

void PrintTo(const TextCase& text, std::ostream* out) { *out << text.name; }

const TextCase kTexts[] = {
    {"MainUsage", MainUsage},
    {"PortsUsage", PortsUsage},
    {"NoPortsAdvice", NoPortsAdvice},
};

// Words that only one of the systems can mean.
const std::vector<std::string> kPosixOnly = {"/dev/",
                                             "dmesg",
                                             "journalctl",
                                             "SIGTERM",
                                             "SIGHUP",
                                             "nohup",
                                             "by-id",
                                             "ttyUSB",
                                             "the system console",
                                             "no UART",
                                             "links not followed",
                                             "terminal closed"};
const std::vector<std::string> kWindowsOnly = {"Device Manager", "Ctrl-Break", "\\\\.\\",
                                               "Windows"};

class PlatformText : public ::testing::TestWithParam<std::tuple<TextCase, Platform>> {
 protected:
  std::string Text() const {
    const auto& [text, platform] = GetParam();
    return text.text(platform);
  }
  Platform Of() const { return std::get<1>(GetParam()); }
};

TEST_P(PlatformText, NamesNothingOfTheOtherSystem) {
  const std::string text = Text();
  // The list searched is the other system's: a Windows case walks kPosixOnly. The search is
  // case-sensitive and also matches inside longer words.
  for (const std::string& word : Of() == Platform::Windows ? kPosixOnly : kWindowsOnly) {
    EXPECT_EQ(text.find(word), std::string::npos) << "'" << word << "' in\n" << text;
  }
}

TEST_P(PlatformText, FitsATerminal) {
  std::istringstream lines(Text());
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // getline has dropped the newline, so a line of 80 passes and one of 81 fails. The size is in
    // bytes, which equals columns only for plain ASCII.
    EXPECT_LE(line.size(), 80u) << "line " << number << ": " << line;
  }
  // The loop above cannot tell whether the last line was ended, hence this separate check. back()
  // needs a text that is not empty.
  EXPECT_EQ(Text().back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(EachText, PlatformText,
                         ::testing::Combine(::testing::ValuesIn(kTexts),
                                            ::testing::Values(Platform::Posix, Platform::Windows)),
                         [](const auto& info) {
                           // Gives names such as MainUsagePosix. gtest wants them unique and made
                           // of letters, digits and underscores, so an entry added to kTexts needs
                           // such a name.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Platform::Windows ? "Windows"
                                                                                : "Posix");
                         });

}  // namespace
}  // namespace k4950::cli
