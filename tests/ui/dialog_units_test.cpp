// Dialog units to pixels, as a dialog template is laid out.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include <cmath>

#include "tests/ui/ui_test_support.h"
#include "ui/dialog_units.h"

namespace {

using k4950::ui::DialogUnits;

// One row of the table below. The name becomes the test's suffix, so it must be unique and hold
// only letters, digits or underscores.
struct Conversion {
  const char* name;
  int baseX, baseY;
  QRect dlu;
  QRect pixels;
};

class DialogUnitConversion : public ::testing::TestWithParam<Conversion> {};

// Horizontal values scale by baseX / 4, vertical ones by baseY / 8. The width is rounded as a
// length, not as the distance between rounded edges: in ClassicRadio 63 * 6 / 4 = 94.5 gives 95,
// while edges at 134 and 228 would give 94.
TEST_P(DialogUnitConversion, EachCoordinateIsScaledAndRoundedOnItsOwn) {
  const Conversion& c = GetParam();
  const DialogUnits units(c.baseX, c.baseY);
  EXPECT_EQ(units.ToPixels(c.dlu), c.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, DialogUnitConversion,
    ::testing::Values(
        // MS Sans Serif 8 at 96 dpi: the dialog is 365 x 137 pixels.
        Conversion{"ClassicDialog", 6, 13, QRect(0, 0, 243, 84), QRect(0, 0, 365, 137)},
        // Halves round up: 133.5, 84.5, 94.5; 16.25 rounds down.
        Conversion{"ClassicRadio", 6, 13, QRect(89, 52, 63, 10), QRect(134, 85, 95, 16)},
        Conversion{"LargerFont", 7, 14, QRect(0, 0, 243, 84), QRect(0, 0, 425, 147)},
        Conversion{"OneUnit", 7, 15, QRect(1, 1, 1, 1), QRect(2, 2, 2, 2)},
        Conversion{"Zero", 7, 15, QRect(0, 0, 0, 0), QRect(0, 0, 0, 0)}),
    [](const auto& info) { return info.param.name; });

// Font metrics need a QApplication, which the base fixture creates.
class DialogUnitsOfAFont : public k4950::uitest::DialogTest {};

TEST_F(DialogUnitsOfAFont, FollowTheAverageLetterAndTheHeight) {
  for (int pixels : {11, 13, 16, 24}) {
    QFont font;
    font.setPixelSize(pixels);
    SCOPED_TRACE(pixels);
    const QFontMetrics metrics(font);
    const DialogUnits units(font);
    const double average = metrics.horizontalAdvance(QStringLiteral(
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                           52.0;
    // A whole-number base can lie half a pixel off the average; the further 1/26 is 2/52, two
    // pixels over the summed width of the 52 letters.
    EXPECT_LE(std::abs(units.BaseX() - average), 0.5 + 1.0 / 26);
    EXPECT_EQ(units.BaseY(), metrics.height());
  }
}

TEST_F(DialogUnitsOfAFont, GrowWithTheFont) {
  QFont small;
  small.setPixelSize(12);
  QFont large;
  large.setPixelSize(24);
  const DialogUnits a(small), b(large);
  // Rounded base units need not double exactly with the pixel size, so growth by more than half is
  // enough.
  EXPECT_GT(b.X(243), a.X(243) * 3 / 2);
  EXPECT_GT(b.Y(84), a.Y(84) * 3 / 2);
}

}  // namespace
