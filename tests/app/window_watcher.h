// Watches the top-level windows a test opens. Every window that is shown is
// recorded; rules act on matching windows once the event loop runs again,
// that is, once a modal box's own loop has begun. Tests use it to answer the
// boxes the code under test runs modally.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace k4950::testing {

class WindowWatcher : public QObject {
 public:
  using Match = std::function<bool(QWidget*)>;
  using Action = std::function<void(QWidget*)>;

  // Watches the application that exists now; with a parent, it goes when
  // the parent goes (the application itself, say).
  explicit WindowWatcher(QObject* parent = nullptr);
  ~WindowWatcher() override;

  // From now on, every matching window that is shown gets `action`, queued.
  void On(Match match, Action action);

  // How many windows of this class (or derived from it) have been shown so
  // far, those since deleted included.
  template <class Window>
  int ShownOf() const {
    return ShownOf(&Window::staticMetaObject);
  }
  int ShownOf(const QMetaObject* type) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Rule {
    Match match;
    Action action;
  };
  std::vector<Rule> rules_;
  std::vector<QPointer<QWidget>> shown_;
  std::vector<const QMetaObject*> shownTypes_;
};

// Matches by class.
template <class Window>
WindowWatcher::Match Is() {
  return [](QWidget* w) { return dynamic_cast<Window*>(w) != nullptr; };
}

// Matches a window by its title.
WindowWatcher::Match TitleIs(const QString& title);

// Closes a modal box the way its Esc key would.
void Reject(QWidget* window);

// Waits, handling events, until `done` holds; false at the deadline.
bool WaitUntil(const std::function<bool()>& done, int deadlineMs = 5000);

}  // namespace k4950::testing
