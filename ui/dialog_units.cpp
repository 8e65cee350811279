#include "ui/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

namespace k4950::ui {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero, as the
// dialog manager's MulDiv does.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The width of 52 letters over 52, rounded: halved from the width of two.
  baseX_ = (letters / 26 + 1) / 2;
  baseY_ = metrics.height();
}

int DialogUnits::X(int dlu) const { return MulDiv(dlu, baseX_, 4); }

int DialogUnits::Y(int dlu) const { return MulDiv(dlu, baseY_, 8); }

}  // namespace k4950::ui
