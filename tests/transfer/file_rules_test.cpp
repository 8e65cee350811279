/*
 * Checks the rules that turn a typed name into the backup name a transfer opens, for both path
 * styles, and the names Windows takes for devices. Each table row puts one typed name through
 * HasDirectoryForm, FinalFileName and NamesAFile, so the three answers are tested on identical
 * input. The path style is an argument, not the platform of the build, so both tables can run on
 * one machine. The final test steps the animated progress text by feeding each result back in.
 */
#include "transfer/file_rules.h"

#include <gtest/gtest.h>

#include "transfer/progress.h"

namespace k4950 {
namespace {

// The expected answers are independent of one another. On Windows "C:" lacks the directory form
// yet names a file, while "C:\dir\" has the form and names none.
struct NameCase {
  PathStyle style;
  const char* typed;
  bool hasDirectory;
  const char* final;
  // Last, and with a default, so that a row which stops after four values expects true. Only the
  // refused names spell out false; a field added after this one would force them all to be looked
  // at again.
  bool namesAFile = true;
  // GoogleTest finds this by argument-dependent lookup and prints the typed name for a failing row
  // instead of the raw bytes of the struct.
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.typed; }
};

// The plain TEST further down uses the same suite name. They stay apart because the parameterised
// suites are registered with their prefix, as Windows/FileRulesTest and Posix/FileRulesTest.
class FileRulesTest : public ::testing::TestWithParam<NameCase> {};

// FinalFileName gives an answer even for a name that NamesAFile refuses: "C:\dir\" becomes
// "C:\dir\.k4950". A final name is therefore no sign that the typed one was acceptable; that takes
// the third check.
TEST_P(FileRulesTest, DirectoryFormAndFinalName) {
  const NameCase& c = GetParam();
  EXPECT_EQ(HasDirectoryForm(c.typed, c.style), c.hasDirectory) << c.typed;
  EXPECT_EQ(FinalFileName(c.typed, c.style), c.final) << c.typed;
  EXPECT_EQ(NamesAFile(c.typed, c.style), c.namesAFile) << c.typed;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FileRulesTest,
    ::testing::Values(
        NameCase{PathStyle::Windows, R"(C:\config.k4950)", true, R"(C:\config.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\config.txt)", true, R"(C:\config.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\config)", true, R"(C:\config.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\Backups.2005\unit.bin)", true,
                 R"(C:\Backups.2005\unit.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\Backups.2005\unit)", true,
                 R"(C:\Backups.2005\unit.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\unit.copy.k4950)", true, R"(C:\unit.copy.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\CONFIG.K4950)", true, R"(C:\CONFIG.k4950)"},
        // The first character is not examined.
        NameCase{PathStyle::Windows, R"(9:\x.k4950)", true, R"(9:\x.k4950)"},
        NameCase{PathStyle::Windows, "config.k4950", false, "config.k4950"},
        NameCase{PathStyle::Windows, "C:", false, "C:.k4950"},
        NameCase{PathStyle::Windows, "C:config.k4950", false, "C:config.k4950"},
        NameCase{PathStyle::Windows, R"(\\server\share\c.k4950)", false,
                 R"(\\server\share\c.k4950)"},
        NameCase{PathStyle::Windows, "", false, ".k4950", false},
        // A folder, or only an extension: never the hidden file ".k4950".
        NameCase{PathStyle::Windows, R"(C:\dir\)", true, R"(C:\dir\.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\)", true, R"(C:\.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\dir/)", true, R"(C:\dir/.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\dir\.k4950)", true, R"(C:\dir\.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\dir\.K4950)", true, R"(C:\dir\.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\dir\.txt)", true, R"(C:\dir\.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\dir\.)", true, R"(C:\dir\.k4950)", false},
        NameCase{PathStyle::Windows, R"(C:\dir\..)", true, R"(C:\dir\..k4950)", false},
        // '/' separates on Windows too, so the '.' before it is a folder's.
        NameCase{PathStyle::Windows, R"(C:\Backups.2005/unit)", true,
                 R"(C:\Backups.2005/unit.k4950)"},
        NameCase{PathStyle::Windows, R"(C:\dir\..\unit.)", true, R"(C:\dir\..\unit.k4950)"},
        // "." or ".." last in a relative name, with either separator: a
        // folder, refused before the name is made absolute.
        NameCase{PathStyle::Windows, ".", false, ".k4950", false},
        NameCase{PathStyle::Windows, "..", false, "..k4950", false},
        NameCase{PathStyle::Windows, R"(sub\.)", false, R"(sub\.k4950)", false},
        NameCase{PathStyle::Windows, R"(sub\..)", false, R"(sub\..k4950)", false},
        NameCase{PathStyle::Windows, "sub/..", false, "sub/..k4950", false},
        NameCase{PathStyle::Windows, R"(sub\...)", false, R"(sub\...k4950)"},
        // The extended form passes the length limit; a network name stays refused.
        NameCase{PathStyle::Windows, R"(\\?\C:\dir\unit)", true, R"(\\?\C:\dir\unit.k4950)"},
        NameCase{PathStyle::Windows, R"(\\?\C:\dir\)", true, R"(\\?\C:\dir\.k4950)", false},
        NameCase{PathStyle::Windows, R"(\\?\C:)", false, R"(\\?\C:.k4950)"},
        NameCase{PathStyle::Windows, R"(\\?\UNC\server\share\c)", false,
                 R"(\\?\UNC\server\share\c.k4950)"}));

// Here a leading '/' decides the directory form, so "./config" and "C:\config.k4950" both lack it.
// "sub\.." names a file in this table and a folder in the Windows one, because only the separator
// differs.
INSTANTIATE_TEST_SUITE_P(
    Posix, FileRulesTest,
    ::testing::Values(
        NameCase{PathStyle::Posix, "/home/u/config.k4950", true, "/home/u/config.k4950"},
        NameCase{PathStyle::Posix, "/home/u/config.txt", true, "/home/u/config.k4950"},
        NameCase{PathStyle::Posix, "/home/u/config", true, "/home/u/config.k4950"},
        NameCase{PathStyle::Posix, "/b.2005/unit", true, "/b.2005/unit.k4950"},
        NameCase{PathStyle::Posix, "/b.2005/unit.bin", true, "/b.2005/unit.k4950"},
        NameCase{PathStyle::Posix, "/u.copy.k4950", true, "/u.copy.k4950"},
        NameCase{PathStyle::Posix, "/CONFIG.K4950", true, "/CONFIG.k4950"},
        // A backslash is an ordinary character here.
        NameCase{PathStyle::Posix, R"(/a\b.x)", true, R"(/a\b.k4950)"},
        NameCase{PathStyle::Posix, "config.k4950", false, "config.k4950"},
        NameCase{PathStyle::Posix, "./config", false, "./config.k4950"},
        NameCase{PathStyle::Posix, R"(C:\config.k4950)", false, R"(C:\config.k4950)"},
        NameCase{PathStyle::Posix, "", false, ".k4950", false},
        // A folder, or only an extension: never the hidden file ".k4950".
        NameCase{PathStyle::Posix, "/home/u/", true, "/home/u/.k4950", false},
        NameCase{PathStyle::Posix, "/", true, "/.k4950", false},
        NameCase{PathStyle::Posix, "/home/u/.k4950", true, "/home/u/.k4950", false},
        NameCase{PathStyle::Posix, "/home/u/.K4950", true, "/home/u/.k4950", false},
        NameCase{PathStyle::Posix, "/home/u/.txt", true, "/home/u/.k4950", false},
        NameCase{PathStyle::Posix, "/home/u/.", true, "/home/u/.k4950", false},
        NameCase{PathStyle::Posix, "/home/u/..", true, "/home/u/..k4950", false},
        NameCase{PathStyle::Posix, "/home/u/../unit", true, "/home/u/../unit.k4950"},
        // A backslash is no separator here: "a\" is a file's name.
        NameCase{PathStyle::Posix, R"(/a\)", true, R"(/a\.k4950)"},
        NameCase{PathStyle::Posix, ".", false, ".k4950", false},
        NameCase{PathStyle::Posix, "..", false, "..k4950", false},
        NameCase{PathStyle::Posix, "sub/.", false, "sub/.k4950", false},
        NameCase{PathStyle::Posix, "sub/..", false, "sub/..k4950", false},
        NameCase{PathStyle::Posix, R"(sub\..)", false, R"(sub\..k4950)"},
        NameCase{PathStyle::Posix, R"(\\?\C:\unit)", false, R"(\\?\C:\unit.k4950)"}));

// The devices Windows finds in any folder, and names that only look like one.
TEST(FileRulesTest, WindowsDeviceNames) {
  struct DeviceCase {
    const char* name;
    const char* device;  // nullptr: a file
  };
  // Case is ignored and the answer comes back in capitals. The name is cut at its first dot, so
  // "Prn.tar.gz" gives PRN, and a space before that dot is dropped, but a leading space makes "
  // CON" an ordinary file. COM0 and COM10 are files, while COM followed by a superscript one, two
  // bytes in UTF-8, is a device.
  const DeviceCase cases[] = {
      {"CON", "CON"},
      {R"(C:\b\nul.k4950)", "NUL"},
      {R"(C:\b\COM1.k4950)", "COM1"},
      {"C:/b/aux.txt", "AUX"},
      {R"(C:\b\Prn.tar.gz)", "PRN"},
      {R"(C:\b\lpt9)", "LPT9"},
      {R"(C:\b\CONIN$)", "CONIN$"},
      {R"(C:\b\conout$.k4950)", "CONOUT$"},
      {R"(C:\b\con .k4950)", "CON"},
      {R"(C:\b\CON...)", "CON"},
      {R"(C:\b\con:)", "CON"},
      {"C:\\b\\COM\xC2\xB9.k4950", "COM\xC2\xB9"},
      {R"(\\?\C:\b\nul)", "NUL"},
      {R"(C:\CON\unit.k4950)", nullptr},  // a folder's name is no device
      {R"(C:\b\COM0.k4950)", nullptr},
      {R"(C:\b\COM10.k4950)", nullptr},
      {R"(C:\b\LPT)", nullptr},
      {R"(C:\b\console.k4950)", nullptr},
      {R"(C:\b\xCON.k4950)", nullptr},
      {R"(C:\b\ CON.k4950)", nullptr},
      {R"(C:\b\COM1x)", nullptr},
      {"", nullptr},
  };
  for (const DeviceCase& c : cases) {
    const auto device = WindowsDeviceName(c.name, PathStyle::Windows);
    // Both sides fall back to the same text when there is no device, so a null expectation is
    // never read as a string.
    EXPECT_EQ(device.value_or("(a file)"), c.device ? c.device : "(a file)") << c.name;
    // Only Windows has them: on POSIX "CON" and "nul.k4950" are files.
    EXPECT_EQ(WindowsDeviceName(c.name, PathStyle::Posix), std::nullopt) << c.name;
  }
  EXPECT_EQ(DeviceNameReason("CON"), "CON is a device name on Windows");
}

TEST(ProgressTest, AnimationCyclesThroughTwoToFiveDots) {
  std::string text = "Synchronising..";
  // Starting from two dots, the fourth step wraps from five dots back to two, and the fifth shows
  // that the cycle goes on from there.
  const char* expected[] = {"Synchronising...", "Synchronising....", "Synchronising.....",
                            "Synchronising..", "Synchronising..."};
  for (const char* next : expected) {
    text = NextProgressText(text);
    EXPECT_EQ(text, next);
  }
  // Text outside the cycle starts it at two dots. One dot and six dots lie just beyond either end,
  // and the lower-case spelling shows that the word must match exactly.
  for (const char* other :
       {"", "Uploading...", "synchronising..", "Synchronising.", "Synchronising......"}) {
    EXPECT_EQ(NextProgressText(other), "Synchronising..") << other;
  }
}

}  // namespace
}  // namespace k4950
