/*
 * An application-wide event filter records each top-level window as it is shown and queues the
 * actions of the rules that match it. A rule must be added before the window it should answer is
 * shown. The free functions match, dismiss and wait.
 */
#include "tests/app/window_watcher.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTest>
#include <QTimer>

namespace k4950::testing {

WindowWatcher::WindowWatcher(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

WindowWatcher::~WindowWatcher() {
  // An application that is the parent deletes this only after qApp has become null.
  if (qApp) qApp->removeEventFilter(this);
}

void WindowWatcher::On(Match match, Action action) {
  rules_.push_back({std::move(match), std::move(action)});
}

int WindowWatcher::ShownOf(const QMetaObject* type) const {
  int count = 0;
  for (const QMetaObject* shown : shownTypes_) {
    if (shown->inherits(type)) ++count;
  }
  return count;
}

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow()) {
      shown_.emplace_back(widget);
      // A window shown twice counts twice; the meta-object outlives the widget, so the count needs
      // no live window.
      shownTypes_.push_back(widget->metaObject());
      for (const Rule& rule : rules_) {
        if (!rule.match(widget)) continue;
        QPointer<QWidget> target(widget);
        // Copied, since rules_ may reallocate before the timer fires.
        Action action = rule.action;
        QTimer::singleShot(0, widget, [target, action] {
          if (target) action(target);
        });
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

WindowWatcher::Match TitleIs(const QString& title) {
  return [title](QWidget* w) { return w->windowTitle() == title; };
}

void Reject(QWidget* window) {
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->reject();
  } else {
    window->close();
  }
}

bool WaitUntil(const std::function<bool()>& done, int deadlineMs) {
  return QTest::qWaitFor(done, deadlineMs);
}

}  // namespace k4950::testing
