// Names as they are shown: plain ones as they are, others quoted with their
// controls and stray bytes escaped, so that no name can drive the terminal.
#include "os/display_name.h"

#include <gtest/gtest.h>

#include <string>

namespace k4950::os {
namespace {

struct NameCase {
  const char* name;
  std::string given;
  std::string shown;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNameTest, ShowsTheNameSafely) {
  EXPECT_EQ(DisplayName(GetParam().given), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayNameTest,
    ::testing::Values(NameCase{"Plain", "/home/ivan/unit.k4950", "/home/ivan/unit.k4950"},
                      NameCase{"Utf8", "/home/Иван/café.k4950", "/home/Иван/café.k4950"},
                      NameCase{"SpacesAndQuotes", "/b/it's \"x\".k4950", "/b/it's \"x\".k4950"},
                      NameCase{"EscapeSequence", "/b/a\x1b[2Jb.k4950", "$'/b/a\\e[2Jb.k4950'"},
                      NameCase{"NewlineAndTab", "/b/a\nb\tc", "$'/b/a\\nb\\tc'"},
                      NameCase{"QuoteInAQuotedName", "/b/it's\x07", "$'/b/it\\'s\\x07'"},
                      NameCase{"InvalidUtf8", "/b/a\xff\xc3.k4950", "$'/b/a\\xff\\xc3.k4950'"},
                      NameCase{"C1Control",
                               "/b/a\xc2\x9b"
                               "31m",
                               "$'/b/a\\xc2\\x9b31m'"},
                      NameCase{"Utf8KeptInAQuotedName", "/b/é\x01", "$'/b/é\\x01'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::os
