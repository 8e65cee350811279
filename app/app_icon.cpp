#include "app/app_icon.h"

#include <QString>

// The resources live in a static library; referencing their initialiser here
// makes the linker keep them in every program that uses these functions.
static void EnsureResources() {
  static const bool registered = [] {
    Q_INIT_RESOURCE(app);
    return true;
  }();
  (void)registered;
}

QIcon MainFrameIcon() {
  EnsureResources();
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/k4950/icons/k4950-pc-config-%1.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

QPixmap AboutBitmap() {
  EnsureResources();
  return QPixmap(QStringLiteral(":/k4950/about.bmp"));
}
