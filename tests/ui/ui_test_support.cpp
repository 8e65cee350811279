#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "res/resource.h"

bool ConfigDlgTestAccess::TimerArmed(const CConfigDlg& d, unsigned id) {
  if (id == IDT_TIMEOUT) return d.m_timeoutTimer.isActive();
  if (id == IDT_PROGRESS) return d.m_progressTimer.isActive();
  return false;
}

namespace k4950::uitest {

// The name is recorded before the open, so failed opens count too. The lock is released first, so
// Names() need not wait for a slow open.
k4950::serial::OpenResult RedirectLink::OpenPort(const std::string& name, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  return system_->OpenPort(device_, stop);
}

std::vector<std::string> RedirectLink::Names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

void EnsureApplication() {
  // QApplication keeps references to argc and argv, so they must live as long as it does; hence
  // the statics.
  static int argc = 1;
  static char name[] = "k4950-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

void DialogTest::TearDown() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(window) && window->isVisible()) window->close();
  }
}

bool WaitFor(const std::function<bool()>& done, int deadlineMs) {
  return QTest::qWaitFor(done, deadlineMs);
}

QList<QMessageBox*> VisibleBoxes() {
  QList<QMessageBox*> boxes;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box && box->isVisible()) boxes.append(box);
  }
  return boxes;
}

QMessageBox* WaitForBox(const QString& text, int deadlineMs) {
  QString wanted = text;
  wanted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Becomes null by itself if the box is destroyed, so no dangling pointer is returned.
  QPointer<QMessageBox> found;
  WaitFor(
      [&] {
        for (QMessageBox* box : VisibleBoxes()) {
          if (box->text() == wanted) found = box;
        }
        return !found.isNull();
      },
      deadlineMs);
  return found;
}

void ClickOk(QMessageBox* box) {
  // A failed assertion leaves only this function; the caller's test runs on.
  ASSERT_NE(box, nullptr);
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
}

OnShown::OnShown(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action)
    : match_(std::move(match)), action_(std::move(action)) {
  qApp->installEventFilter(this);
}

OnShown::~OnShown() { qApp->removeEventFilter(this); }

bool OnShown::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* window = static_cast<QWidget*>(watched);
    if (window->isWindow() && match_(window)) {
      ++count_;
      QPointer<QWidget> target(window);
      // The show event arrives before the window's modal loop starts. A zero timer defers the
      // action to that loop, and with the window as its context it is dropped if the window is
      // destroyed first.
      QTimer::singleShot(0, window, [this, target] {
        if (target) action_(target);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

RecordingShell::RecordingShell() {
  // A QPixmap needs the application, so EnsureApplication() must have run before.
  QPixmap drawn(16, 16);
  drawn.fill(Qt::darkCyan);
  icon = QIcon(drawn);
}

ui::DialogShell RecordingShell::Hooks() {
  return {icon,
          [this](QWidget* parent) {
            ++abouts;
            lastParent = parent;
          },
          [this](QWidget* parent) {
            ++helps;
            lastParent = parent;
          }};
}

}  // namespace k4950::uitest
