// The About box on its own: how it closes, where it opens, its layout, and
// F1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>
#include <string>

#include "app/about_dialog.h"
#include "dialog/help_text.h"
#include "res/about_texts.h"
#include "tests/app/qt_test_app.h"
#include "tests/app/window_watcher.h"

namespace {

using k4950::testing::Is;
using k4950::testing::TitleIs;
using k4950::testing::WindowWatcher;

// Looks the button up by object name, so the caption does not matter; null if the box has no such
// child.
QPushButton* OkButton(QWidget* box) { return box->findChild<QPushButton*>(QStringLiteral("IDOK")); }

// Where keys typed into the box go.
QWidget* KeyTarget(QWidget* box) {
  // The focus widget is application-wide and may be null or in another window. It counts only if
  // it lies in the box; otherwise the box itself takes the key.
  QWidget* focus = QApplication::focusWidget();
  return focus && focus->window() == box ? focus : box;
}

// Runs the box modally with `whenShown` queued once it is up; a run that has
// not ended after a deadline is ended by the test and reported as kStuck.
constexpr int kStuck = 99;
// The handler is registered first because exec() blocks until the box ends. It holds its own copy
// of whenShown. The result is the box's own code, or kStuck after five seconds.
int RunModal(CAboutDlg& box, WindowWatcher& watcher, std::function<void(QWidget*)> whenShown) {
  watcher.On(Is<CAboutDlg>(), [whenShown](QWidget* shown) {
    // Keys reach the box's shortcuts only once it is the active window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
    whenShown(shown);
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  // 99 is neither Rejected (0) nor Accepted (1), so a stuck run fails the comparison of results
  // instead of hanging the tests.
  QObject::connect(&deadline, &QTimer::timeout, &box, [&box] { box.done(kStuck); });
  deadline.start(5000);
  return box.exec();
}

// GoogleTest builds a new fixture for each test, so handlers registered with one watcher do not
// carry over to the next test.
class AboutBox : public k4950::testing::QtWidgetTest {
 protected:
  WindowWatcher watcher;
};

// One way to close the box and the code exec() must then return. The name becomes part of the
// test's name, so it must be unique and free of spaces and punctuation.
struct Closer {
  const char* name;
  std::function<void(QWidget*)> close;
  int result;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in Closer's namespace;
// failures then show the name rather than raw bytes.
void PrintTo(const Closer& closer, std::ostream* os) { *os << closer.name; }

class AboutBoxCloses : public AboutBox, public ::testing::WithParamInterface<Closer> {};

TEST_P(AboutBoxCloses, AndTheRunEnds) {
  CAboutDlg box;
  EXPECT_EQ(RunModal(box, watcher, GetParam().close), GetParam().result);
  EXPECT_FALSE(box.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutBoxCloses,
    ::testing::Values(
        Closer{"OkClicked", [](QWidget* box) { QTest::mouseClick(OkButton(box), Qt::LeftButton); },
               QDialog::Accepted},
        Closer{"Enter", [](QWidget* box) { QTest::keyClick(KeyTarget(box), Qt::Key_Return); },
               QDialog::Accepted},
        Closer{"KeypadEnter",
               [](QWidget* box) {
                 // Qt gives the keypad's Enter a key code of its own, apart from Key_Return, so it
                 // needs its own case.
                 QTest::keyClick(KeyTarget(box), Qt::Key_Enter, Qt::KeypadModifier);
               },
               QDialog::Accepted},
        Closer{"Esc", [](QWidget* box) { QTest::keyClick(KeyTarget(box), Qt::Key_Escape); },
               QDialog::Rejected},
        Closer{"CloseBox", [](QWidget* box) { box->close(); }, QDialog::Rejected}),
    [](const ::testing::TestParamInfo<Closer>& info) { return std::string(info.param.name); });

TEST_F(AboutBox, OpensCentredOverTheDialog) {
  QWidget dialog;
  dialog.setGeometry(180, 140, 520, 260);
  dialog.show();
  CAboutDlg box(&dialog);
  QPoint centre;
  RunModal(box, watcher, [&](QWidget* shown) {
    // Read while the box is still up. If the handler never ran, centre would stay at 0,0, far
    // outside the tolerance.
    centre = shown->frameGeometry().center();
    shown->close();
  });
  const QPoint expected = dialog.frameGeometry().center();
  // The Manhattan length adds both axes, so one pixel off in each (1 + 1) passes and 2 + 1 fails.
  // The slack covers rounding: an even width such as 520 has no middle pixel.
  EXPECT_LE((centre - expected).manhattanLength(), 2)
      << "box at " << centre.x() << "," << centre.y() << ", dialog at " << expected.x() << ","
      << expected.y();
}

TEST_F(AboutBox, ShowsEveryLineWholeInItsPlace) {
  CAboutDlg box;
  box.show();
  const QRect client = box.rect();
  const QStringList expected = {QStringLiteral(K4950_ABOUT_PRODUCT_LINE),
                                QStringLiteral(K4950_ABOUT_RIGHTS_LINE),
                                QStringLiteral(K4950_ABOUT_PART_LINE)};
  QStringList shown;
  // Children come in the order they were added to the box, which is what makes the comparison with
  // expected a check of order too. Only labels without a picture add to shown.
  for (QLabel* label : box.findChildren<QLabel*>()) {
    EXPECT_TRUE(client.contains(label->geometry())) << label->text().toStdString();
    if (label->pixmap().isNull()) {
      shown << label->text();
      // The text must not run past its rectangle: the template's lines are
      // one line high, and what does not fit is cut off.
      QFontMetrics metrics(label->font());
      EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width())
          << label->text().toStdString();
      EXPECT_LE(metrics.height(), label->height()) << label->text().toStdString();
    } else {
      EXPECT_EQ(label->size(), QSize(88, 35)) << "the picture takes its bitmap's size";
    }
  }
  EXPECT_EQ(shown, expected) << "in template order";
  EXPECT_TRUE(box.findChild<QLabel*>()->pixmap().size() == QSize(88, 35)) << "the logo comes first";
  // These two look at the expected text itself; the comparison above ties it to what the box
  // displays.
  EXPECT_TRUE(expected[0].startsWith(QStringLiteral(K4950_MAKER_NAME " ")));
  EXPECT_TRUE(expected[0].endsWith(QStringLiteral("K4950 PC Config Version 1.1")));

  QPushButton* ok = OkButton(&box);
  // Ends the test here if the button is missing, because the lines below dereference it.
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  EXPECT_TRUE(client.contains(ok->geometry()));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About K4950 PC Config"));
  // Equal minimum and maximum sizes are how Qt expresses a window that cannot be resized.
  EXPECT_EQ(box.minimumSize(), box.maximumSize()) << "a fixed size, like its template";
}

TEST_F(AboutBox, F1ShowsTheHelpOverTheBox) {
  CAboutDlg box;
  QWidget* helpOwner = nullptr;
  QString helpText;
  watcher.On(TitleIs(QString::fromUtf8(k4950::ui::kHelpCaption.data(),
                                       static_cast<int>(k4950::ui::kHelpCaption.size()))),
             [&](QWidget* help) {
               // Owner and text are taken before the help is rejected, while it is sure to exist.
               // If it is not a message box, helpText stays empty and the check on its text fails.
               helpOwner = help->parentWidget();
               if (auto* message = qobject_cast<QMessageBox*>(help)) helpText = message->text();
               k4950::testing::Reject(help);
             });
  int helps = 0;
  RunModal(box, watcher, [&](QWidget* shown) {
    QTest::keyClick(KeyTarget(shown), Qt::Key_F1);  // returns once the help is closed
    ++helps;
    shown->close();
  });
  // Shows that the handler got past the key press, so the help did not leave the box blocked.
  EXPECT_EQ(helps, 1);
  EXPECT_EQ(helpOwner, &box);
  EXPECT_TRUE(helpText.contains(QStringLiteral("UP and DOWN"))) << helpText.toStdString();
}

TEST_F(AboutBox, F1WithAModifierShowsNoHelp) {
  CAboutDlg box;
  const auto isHelp = TitleIs(QString::fromUtf8(k4950::ui::kHelpCaption.data()));
  // Should a help window appear after all, this closes it so that the run can go on, and the count
  // at the end reports it.
  watcher.On(isHelp, k4950::testing::Reject);
  RunModal(box, watcher, [&](QWidget* shown) {
    // All three modifiers are tried in one run of the box, so a single count of message boxes
    // covers them.
    for (Qt::KeyboardModifier modifier :
         {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
      QTest::keyClick(KeyTarget(shown), Qt::Key_F1, modifier);
    }
    shown->close();
  });
  EXPECT_EQ(watcher.ShownOf<QMessageBox>(), 0);
}

}  // namespace
