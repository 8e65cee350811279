// The main dialog's way into the shell's boxes: the About command's value
// with its low four bits masked off, the menu that carries the item, F1 for
// the help; and the shell's icon on the dialog's window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <ostream>
#include <string>

#include "app/about_dialog.h"
#include "app/app_icon.h"
#include "app/config_app.h"
#include "dialog/help_text.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "tests/app/qt_test_app.h"
#include "tests/app/window_watcher.h"
#include "ui/config_dialog.h"

namespace {

using k4950::testing::Is;
using k4950::testing::WindowWatcher;

struct Command {
  unsigned value;
  bool opensAbout;
};
void PrintTo(const Command& command, std::ostream* os) {
  *os << "0x" << std::hex << command.value << (command.opensAbout ? " opens" : " does not open");
}

class AboutCommand : public k4950::testing::QtWidgetTest,
                     public ::testing::WithParamInterface<Command> {
 protected:
  CConfigDlg dialog{MainDialogShell()};
  WindowWatcher watcher;
};

TEST_P(AboutCommand, OpensTheBoxForItsRangeOnly) {
  dialog.show();
  QWidget* owner = nullptr;
  watcher.On(Is<CAboutDlg>(), [&owner](QWidget* box) {
    owner = box->parentWidget();
    EXPECT_TRUE(box->isModal());
    k4950::testing::Reject(box);
  });
  dialog.OnSysCommand(GetParam().value);  // returns once the box is closed
  EXPECT_EQ(watcher.ShownOf<CAboutDlg>(), GetParam().opensAbout ? 1 : 0);
  if (GetParam().opensAbout) {
    EXPECT_EQ(owner, &dialog) << "centred over the dialog";
  }
}

std::vector<Command> Commands() {
  std::vector<Command> commands = {
      {0x0000, false}, {0x000F, false}, {0x0020, false}, {0x0110, false}, {0xF060, false}};
  for (unsigned low = 0; low < 16; ++low) commands.push_back({IDM_ABOUTBOX | low, true});
  return commands;
}

INSTANTIATE_TEST_SUITE_P(Values, AboutCommand, ::testing::ValuesIn(Commands()),
                         [](const ::testing::TestParamInfo<Command>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "x%04X", info.param.value);
                           return std::string(name);
                         });

// The menus a test provokes are recorded with their items and closed.
class MenuRecorder {
 public:
  explicit MenuRecorder(WindowWatcher& watcher) {
    watcher.On(Is<QMenu>(), [this](QWidget* menu) {
      QStringList items;
      for (QAction* action : static_cast<QMenu*>(menu)->actions()) items << action->text();
      menus_ << items;
      menu->close();
    });
  }

  // Whether a menu with the About item has been shown.
  bool AboutItemShown() const {
    const QString item = QString::fromUtf8(k4950::LoadString(IDS_ABOUTBOX).data());
    for (const QStringList& items : menus_) {
      if (items.contains(item)) return true;
    }
    return false;
  }
  int Menus() const { return static_cast<int>(menus_.size()); }

 private:
  QList<QStringList> menus_;
};

// A right-click as the window system delivers it, so that Qt makes the
// context-menu request of it as it does for the user's.
void RightClick(QWidget* target, QPoint at) {
  QWidget* window = target->window();
  QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
                    target->mapTo(window, at));
}

// Every way a menu can be asked for in a window: a right-click on the window
// and on each of its controls, the Menu key, Alt+Space.
void AskForMenus(QWidget* window) {
  QList<QWidget*> targets = window->findChildren<QWidget*>();
  targets.prepend(window);
  for (QWidget* target : targets) {
    if (!target->isVisible()) continue;
    const QPoint centre = target->rect().center();
    RightClick(target, centre);
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, centre, target->mapToGlobal(centre));
    QApplication::sendEvent(target, &keyboard);
  }
  QTest::keyClick(window, Qt::Key_Space, Qt::AltModifier);
  QCoreApplication::processEvents();
}

class AboutBoxMenu : public k4950::testing::QtWidgetTest {
 protected:
  CConfigDlg dialog{MainDialogShell()};
  WindowWatcher watcher;
};

TEST_F(AboutBoxMenu, TheDialogsMenuHasTheItem) {
  // Shows that the recorder sees the menu the other case must not find.
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  MenuRecorder menus(watcher);
  watcher.On(Is<CAboutDlg>(), k4950::testing::Reject);
  RightClick(&dialog, QPoint(4, 4));
  EXPECT_TRUE(k4950::testing::WaitUntil([&menus] { return menus.Menus() > 0; }));
  EXPECT_TRUE(menus.AboutItemShown());
}

TEST_F(AboutBoxMenu, TheAboutBoxHasNoAboutItem) {
  dialog.show();
  MenuRecorder* menus = nullptr;
  watcher.On(Is<CAboutDlg>(), [&](QWidget* box) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(box));
    if (!menus) {
      menus = new MenuRecorder(watcher);
      AskForMenus(box);
    }
    k4950::testing::Reject(box);
  });
  dialog.OnSysCommand(IDM_ABOUTBOX);
  ASSERT_NE(menus, nullptr);
  EXPECT_FALSE(menus->AboutItemShown());
  EXPECT_EQ(watcher.ShownOf<CAboutDlg>(), 1) << "an About box opened from the About box";
  delete menus;
}

// What the shell hands the dialog arrives: F1 shows the program's help over
// the dialog, and the window carries the program's icon.
class ShellInTheDialog : public k4950::testing::QtWidgetTest {
 protected:
  CConfigDlg dialog{MainDialogShell()};
  WindowWatcher watcher;
};

TEST_F(ShellInTheDialog, F1ShowsTheHelpOverTheDialog) {
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QWidget* owner = nullptr;
  bool modal = false;
  const QString caption =
      QString::fromUtf8(k4950::ui::kHelpCaption.data(), qsizetype(k4950::ui::kHelpCaption.size()));
  watcher.On(k4950::testing::TitleIs(caption), [&](QWidget* help) {
    owner = help->parentWidget();
    modal = help->isModal();
    k4950::testing::Reject(help);
  });
  QTest::keyClick(&dialog, Qt::Key_F1);  // returns once the help is closed
  EXPECT_EQ(owner, &dialog);
  EXPECT_TRUE(modal);
  EXPECT_EQ(watcher.ShownOf<CAboutDlg>(), 0);
}

TEST_F(ShellInTheDialog, TheWindowCarriesTheProgramsIcon) {
  const QIcon shown = dialog.windowIcon();
  const QIcon program = MainFrameIcon();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.availableSizes(), program.availableSizes());
  for (const QSize& size : program.availableSizes()) {
    EXPECT_EQ(shown.pixmap(size).toImage(), program.pixmap(size).toImage()) << size.width();
  }
}

}  // namespace
