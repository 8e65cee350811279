#include "ui/keystroke_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace k4950::ui {

namespace {

bool ActsOnPress(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// Watches the widget for its native window, and that window for its keys:
// every key a platform delivers passes the window before any widget.
class KeystrokeGuard : public QObject {
 public:
  explicit KeystrokeGuard(QWidget* widget) : QObject(widget), widget_(widget) {
    widget->installEventFilter(this);
    Attach();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_) {
      if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) Attach();
      if (event->type() == QEvent::Hide) pressed_ = 0;
      return false;
    }
    if (watched != window_ || replaying_) return false;
    switch (event->type()) {
      case QEvent::FocusOut:  // the release will land elsewhere
        pressed_ = 0;
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return FilterKey(static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  void Attach() {
    QWindow* window = widget_->windowHandle();
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    pressed_ = 0;
    if (window_) window_->installEventFilter(this);
  }

  // True when the key is taken here, and goes no further.
  bool FilterKey(QKeyEvent* key) {
    if (!ActsOnPress(key->key())) return false;
    if (key->isAutoRepeat()) return true;
    if (key->type() == QEvent::KeyPress) {
      pressed_ = key->key();
      return true;
    }
    if (key->key() != pressed_) return true;  // pressed somewhere else
    pressed_ = 0;
    // The press now, where it would have gone; the release follows it.
    QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(),
                    key->nativeVirtualKey(), key->nativeModifiers(), key->text());
    // What the press does may end the window, and this guard with it.
    const QPointer<KeystrokeGuard> self(this);
    replaying_ = true;
    QCoreApplication::sendEvent(window_, &press);
    if (self) replaying_ = false;
    return false;
  }

  QWidget* const widget_;
  QPointer<QWindow> window_;
  int pressed_ = 0;  // the key pressed here, until its release comes
  bool replaying_ = false;
};

}  // namespace

void ActOnOwnKeystrokesOnly(QWidget* window) { new KeystrokeGuard(window); }

}  // namespace k4950::ui
