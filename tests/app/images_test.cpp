// The program's images: the Windows build takes mainframe.ico and about.bmp
// as they stand, so their formats are checked byte by byte; the Qt build
// shows the same drawings from its resources.
#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "tests/app/qt_test_app.h"

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(std::string(K4950_RES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned U16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return U16(b, at) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// A BITMAPINFOHEADER followed by a 16-entry palette.
void ExpectFourBitHeader(const std::vector<std::uint8_t>& b, std::size_t at, int width,
                         int height) {
  EXPECT_EQ(U32(b, at), 40u) << "header size";
  EXPECT_EQ(static_cast<int>(U32(b, at + 4)), width);
  EXPECT_EQ(static_cast<int>(U32(b, at + 8)), height) << "positive: rows stored bottom-up";
  EXPECT_EQ(U16(b, at + 12), 1u) << "planes";
  EXPECT_EQ(U16(b, at + 14), 4u) << "bits per pixel";
  EXPECT_EQ(U32(b, at + 16), 0u) << "uncompressed";
  const std::uint32_t colours = U32(b, at + 32);
  EXPECT_TRUE(colours == 0 || colours == 16) << colours;
}

TEST(MainFrameIconFile, IsOne32x32SixteenColourImageWithItsMask) {
  const std::vector<std::uint8_t> ico = ReadFile("mainframe.ico");
  ASSERT_EQ(ico.size(), 22u + 744u);
  EXPECT_EQ(U16(ico, 0), 0u);
  EXPECT_EQ(U16(ico, 2), 1u) << "an icon";
  ASSERT_EQ(U16(ico, 4), 1u) << "one image";
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[7], 32);
  EXPECT_EQ(ico[8], 16) << "colours";
  EXPECT_EQ(U16(ico, 12), 4u) << "bits per pixel";
  EXPECT_EQ(U32(ico, 14), 744u) << "the image's size";
  ASSERT_EQ(U32(ico, 18), 22u) << "the image's offset";
  ExpectFourBitHeader(ico, 22, 32, 64);

  // Colour rows, then mask rows, both bottom-up.
  const std::size_t pixels = 22 + 40 + 64, mask = pixels + 32 * 16;
  auto transparent = [&](int x, int y) {
    const std::uint8_t byte = ico[mask + (31 - y) * 4 + x / 8];
    return (byte >> (7 - x % 8)) & 1;
  };
  auto colour = [&](int x, int y) {
    const std::uint8_t byte = ico[pixels + (31 - y) * 16 + x / 2];
    return x % 2 ? byte & 0x0F : byte >> 4;
  };
  int opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (transparent(x, y)) {
        // Windows XORs the colour of a masked pixel onto the screen: only
        // black leaves the background as it is.
        EXPECT_EQ(colour(x, y), 0) << "at " << x << "," << y;
      } else {
        ++opaque;
      }
    }
  }
  EXPECT_TRUE(transparent(0, 0) && transparent(31, 0) && transparent(0, 31) && transparent(31, 31))
      << "the corners show the background";
  EXPECT_GT(opaque, 32 * 32 / 4) << "the drawing covers a good part of the icon";
  EXPECT_LT(opaque, 32 * 32 * 3 / 4);
}

TEST(AboutBitmapFile, Is88x35FourBitsUncompressedBottomUp) {
  const std::vector<std::uint8_t> bmp = ReadFile("about.bmp");
  // The resource compiler drops the 14-byte file header; what is left is the
  // bitmap resource itself: header, palette and 35 rows of 44 bytes.
  ASSERT_EQ(bmp.size(), 14u + 1644u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(U32(bmp, 2), bmp.size());
  EXPECT_EQ(U32(bmp, 10), 14u + 40u + 64u) << "pixels follow the palette";
  ExpectFourBitHeader(bmp, 14, 88, 35);
  EXPECT_EQ(bmp.size() - U32(bmp, 10), 35u * 44u);
}

class ShownImages : public k4950::testing::QtWidgetTest {};

TEST_F(ShownImages, TheDialogsIconIsTheWindowsIconAtEverySize) {
  const QIcon icon = MainFrameIcon();
  for (int size : {16, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size << ": a transparent background";
    EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 200) << size << ": the tools cross here";
  }

  // At 32 pixels the dialog shows exactly the Windows icon's pixels.
  const QImage windows =
      QImage(QStringLiteral(K4950_RES_DIR "/mainframe.ico")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(windows.size(), QSize(32, 32)) << "Qt's ico reader is missing";
  const QImage shown = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
  std::set<QRgb> colours;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb a = windows.pixel(x, y), b = shown.pixel(x, y);
      ASSERT_EQ(qAlpha(a) != 0, qAlpha(b) != 0) << x << "," << y;
      if (qAlpha(a)) {
        EXPECT_EQ(a, b) << x << "," << y;
        colours.insert(b);
      }
    }
  }
  EXPECT_LE(colours.size(), 16u);
}

TEST_F(ShownImages, TheAboutBoxShowsTheWindowsBitmap) {
  const QImage shown = AboutBitmap().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage windows =
      QImage(QStringLiteral(K4950_RES_DIR "/about.bmp")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(88, 35));
  EXPECT_EQ(shown, windows);
}

}  // namespace
