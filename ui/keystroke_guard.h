// Which key presses a window of the dialog acts on.
//
// Keys reach a window as the platform delivers them, and not every platform
// delivers them as a keyboard does: automation tools and some remote
// desktops send a press to one window and its release to whatever window is
// there by then (`xdotool key --window`), and a release that finds its window
// gone is lost, so that the display server takes the key as held and repeats
// it into whatever window has the focus. A box that closed on the press of
// Enter, with the dialog starting a transfer when it closes, made one such key
// press start transfer after transfer, each "Complete" box closing itself.
//
// A guarded window acts on Enter, Return and Esc only at the release of a key
// whose press it received itself, and never on a key's repetition: one
// keystroke, one action, in the window it was meant for. A window closing at
// the release has had both halves of the key already.
#pragma once

class QWidget;

namespace k4950::ui {

// Guards the top-level `window` for as long as it exists.
void ActOnOwnKeystrokesOnly(QWidget* window);

}  // namespace k4950::ui
