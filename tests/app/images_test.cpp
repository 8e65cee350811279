// The program's images: the Windows build takes mainframe.ico and about.bmp
// as they stand, so their formats are checked byte by byte; the Qt build
// shows the same drawings from its resources.
#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

#ifdef K4950_RSVG_CONVERT
// The scalable icon as desktops draw it: librsvg (rsvg-convert) at every
// size the PNGs are installed at. A renderer that mistook its gradients
// drew it solid black; drawn right, it is the PNGs' own drawing on a clear
// background, in the tools' colours.
class ScalableIcon : public ::testing::TestWithParam<int> {};

QImage RenderSvg(int size) {
  const std::string out = ::testing::TempDir() + "k4950-icon-" + std::to_string(size) + ".png";
  const std::string command = std::string("'" K4950_RSVG_CONVERT "' -w ") + std::to_string(size) +
                              " -h " + std::to_string(size) + " -o '" + out + "' '" +
                              K4950_RES_DIR "/icons/k4950-pc-config.svg'";
  if (std::system(command.c_str()) != 0) return {};
  QImage image(QString::fromStdString(out));
  std::remove(out.c_str());
  return image.convertToFormat(QImage::Format_ARGB32);
}

TEST_P(ScalableIcon, RendersAsThePngOfItsSize) {
  const int size = GetParam();
  const QImage svg = RenderSvg(size);
  ASSERT_EQ(svg.size(), QSize(size, size)) << "rsvg-convert drew nothing";
  const QImage png = QImage(QStringLiteral(K4950_RES_DIR "/icons/k4950-pc-config-%1.png").arg(size))
                         .convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(png.size(), QSize(size, size));

  int opaque = 0, black = 0, yellow = 0, light = 0;
  double alphaDifference = 0, colourDifference = 0;
  int bothOpaque = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const QRgb a = svg.pixel(x, y), b = png.pixel(x, y);
      alphaDifference += std::abs(qAlpha(a) - qAlpha(b));
      if (qAlpha(a) < 250) continue;
      ++opaque;
      const int r = qRed(a), g = qGreen(a), bl = qBlue(a);
      if (r < 60 && g < 60 && bl < 60) ++black;
      if (r > 180 && g > 130 && bl < 120) ++yellow;  // the hammer's handle
      if (r > 180 && g > 180 && bl > 180) ++light;   // the spanner's face
      if (qAlpha(b) >= 250) {
        ++bothOpaque;
        colourDifference +=
            std::abs(r - qRed(b)) + std::abs(g - qGreen(b)) + std::abs(bl - qBlue(b));
      }
    }
  }
  const double pixels = double(size) * size;
  for (const QPoint corner : {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1)}) {
    EXPECT_EQ(qAlpha(svg.pixel(corner)), 0)
        << "a clear background at " << corner.x() << "," << corner.y();
  }
  EXPECT_GT(opaque, pixels * 0.2) << "the tools are drawn";
  EXPECT_LT(opaque, pixels * 0.8) << "not a filled square";
  EXPECT_LT(black, opaque * 0.4) << "not solid black: outlines and the grip only";
  EXPECT_GT(yellow, opaque * 0.03) << "the hammer's yellow handle";
  EXPECT_GT(light, opaque * 0.05) << "the spanner's light face";
  // The PNG of that size is the same drawing: at 32 pixels it has the 16
  // colours and hard edge of the Windows icon, elsewhere it is smoothed.
  EXPECT_LT(alphaDifference / pixels, size == 32 ? 40.0 : 12.0) << "the same outline";
  ASSERT_GT(bothOpaque, 0);
  EXPECT_LT(colourDifference / bothOpaque / 3, size == 32 ? 40.0 : 12.0) << "the same colours";
}

INSTANTIATE_TEST_SUITE_P(InstalledSizes, ScalableIcon, ::testing::Values(16, 32, 48, 64, 128, 256),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });
#endif

}  // namespace
