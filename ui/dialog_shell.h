// What the main dialog takes from the program that runs it: the window's
// icon and the two boxes it opens but does not own, the About box and the
// help. The shell (app/) hands them over when it makes the dialog, so that
// the dialog needs nothing of the shell's.
#pragma once

#include <QIcon>

#include <functional>

class QWidget;

namespace k4950::ui {

struct DialogShell {
  // IDR_MAINFRAME, the window's icon.
  QIcon icon;
  // Each runs its box modally over `parent` and returns once it has been
  // dismissed. Left empty (a dialog under test), the About command and F1
  // do nothing.
  std::function<void(QWidget* parent)> showAbout;
  std::function<void(QWidget* parent)> showHelp;
};

}  // namespace k4950::ui
