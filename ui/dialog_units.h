// Dialog units: the coordinates of a dialog template, which follow the
// dialog's font so that a layout keeps its proportions whatever font and
// screen the platform gives.
//
// As the Windows dialog manager does it: the horizontal base is the average
// width of the 52 letters "A".."Z", "a".."z" in the font, rounded; the
// vertical base is the font's height. One horizontal dialog unit is a quarter
// of the horizontal base, one vertical unit an eighth of the vertical base,
// and each coordinate is converted on its own, rounded to the nearest pixel.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QFont;

namespace k4950::ui {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  // From bases already known (in pixels).
  DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }

  int X(int dlu) const;
  int Y(int dlu) const;
  QPoint ToPixels(QPoint dlu) const { return {X(dlu.x()), Y(dlu.y())}; }
  QSize ToPixels(QSize dlu) const { return {X(dlu.width()), Y(dlu.height())}; }
  // Left, top, width and height each converted: the way a template's
  // control rectangles become windows.
  QRect ToPixels(const QRect& dlu) const { return {ToPixels(dlu.topLeft()), ToPixels(dlu.size())}; }

 private:
  int baseX_ = 0;
  int baseY_ = 0;
};

}  // namespace k4950::ui
