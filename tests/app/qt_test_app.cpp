/*
 * Creates one QApplication on the first call and never deletes it.
 */
#include "tests/app/qt_test_app.h"

#include <QApplication>

namespace k4950::testing {

void EnsureQtApplication() {
  // Static because QApplication keeps referring to argc and argv.
  static int argc = 1;
  static char name[] = "k4950-app-test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

}  // namespace k4950::testing
