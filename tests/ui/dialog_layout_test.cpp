// The main dialog's layout as it shows: every control inside the dialog, no
// two controls overlapping but a frame and the controls it frames, and every
// text whole in its control. The template's dialog units follow the font's
// average letter and height, but a text's width follows its own letters, so
// the layout is checked in the platform's font and in other sizes and
// families.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "tests/ui/ui_test_support.h"
#include "transfer/progress.h"

namespace {

using namespace k4950::uitest;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

struct FontCase {
  const char* name;
  const char* family;  // null: the platform's
  int pixelSize;       // 0: the platform's
};

class DialogLayout : public DialogTest, public ::testing::WithParamInterface<FontCase> {
 protected:
  void SetUp() override {
    QFont font = platformFont_;
    if (GetParam().family != nullptr) font.setFamily(QString::fromLatin1(GetParam().family));
    if (GetParam().pixelSize != 0) font.setPixelSize(GetParam().pixelSize);
    QApplication::setFont(font);
    dialog.emplace(link, files, k4950::TransferOptions{});
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&*dialog));
  }

  void TearDown() override {
    DialogTest::TearDown();
    dialog.reset();
    QApplication::setFont(platformFont_);
  }

  // The dialog's controls: its children that are not windows of their own
  // (the menu, the boxes).
  QList<QWidget*> Controls() const {
    QList<QWidget*> controls;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isWindow()) controls.append(child);
    }
    return controls;
  }

  static std::string Name(const QWidget* control) { return control->objectName().toStdString(); }

  // Where a framed control may stand: inside the etched line, below the title.
  static QRect Inside(const QGroupBox* frame) {
    const QFontMetrics metrics(frame->font());
    return frame->geometry().adjusted(2, metrics.height(), -2, -2);
  }

  const QFont platformFont_ = QApplication::font();
  k4950::testing::FakeLine line;
  k4950::testing::FakeLink link{line};
  k4950::testing::FakeFileSystem files;
  std::optional<CConfigDlg> dialog;
};

TEST_P(DialogLayout, EveryControlShowsInsideTheDialog) {
  QStringList names;
  for (QWidget* control : Controls()) {
    SCOPED_TRACE(Name(control));
    names << control->objectName();
    EXPECT_TRUE(control->isVisible());
    EXPECT_FALSE(control->geometry().isEmpty());
    EXPECT_TRUE(dialog->rect().contains(control->geometry()));
  }
  names.sort();
  EXPECT_EQ(names, QStringList({"IDC_BROWSE", "IDC_DOWNLOAD", "IDC_FILENAME", "IDC_OPTIONS",
                                "IDC_PORT", "IDC_PROGRESS", "IDC_PROGRESS_LABEL", "IDC_STATIC",
                                "IDC_STOP", "IDC_UPLOAD", "IDOK"}));
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "the dialog is not resizable";
}

TEST_P(DialogLayout, ControlsOverlapOnlyWhereAFrameHoldsThemWhole) {
  const QList<QWidget*> controls = Controls();
  for (qsizetype i = 0; i < controls.size(); ++i) {
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      QWidget* a = controls[i];
      QWidget* b = controls[j];
      SCOPED_TRACE(Name(a) + " and " + Name(b));
      auto* frameA = qobject_cast<QGroupBox*>(a);
      auto* frameB = qobject_cast<QGroupBox*>(b);
      // Rectangles that abut in the template may share one row or column of
      // pixels: each edge is rounded on its own.
      const QRect common = a->geometry() & b->geometry();
      if (common.width() <= 1 || common.height() <= 1) continue;
      ASSERT_NE(frameA == nullptr, frameB == nullptr) << "they overlap";
      QGroupBox* frame = frameA != nullptr ? frameA : frameB;
      QWidget* framed = frameA != nullptr ? b : a;
      EXPECT_TRUE(Inside(frame).contains(framed->geometry()))
          << "not wholly inside the frame, clear of its line and its title";
    }
  }

  // What each frame holds.
  const auto inside = [&](const char* frame, const QWidget* control) {
    return Inside(Find<QGroupBox>(*dialog, frame)).contains(control->geometry());
  };
  EXPECT_TRUE(inside("IDC_STATIC", FileNameBox(*dialog)));
  EXPECT_TRUE(inside("IDC_STATIC", BrowseButton(*dialog)));
  EXPECT_TRUE(inside("IDC_OPTIONS", PortList(*dialog)));
  EXPECT_TRUE(inside("IDC_OPTIONS", UploadRadio(*dialog)));
  EXPECT_TRUE(inside("IDC_OPTIONS", DownloadRadio(*dialog)));
}

// The button's text, access key marks left out, inside the room the style
// leaves it beside its frame or its indicator.
void ExpectCaptionFits(const QAbstractButton* button, QStyle::SubElement contents) {
  SCOPED_TRACE(button->text().toStdString());
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  const QRect room = button->style()->subElementRect(contents, &option, button);
  const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
  EXPECT_LE(text.width(), room.width());
  EXPECT_LE(text.height(), room.height());
}

TEST_P(DialogLayout, ButtonCaptionsFitInBothDirections) {
  for (QRadioButton* direction : {DownloadRadio(*dialog), UploadRadio(*dialog)}) {
    QTest::mouseClick(direction, Qt::LeftButton);
    ASSERT_TRUE(direction->isChecked());
    for (QPushButton* button : {StartButton(*dialog), StopButton(*dialog), BrowseButton(*dialog)}) {
      ExpectCaptionFits(button, QStyle::SE_PushButtonContents);
    }
    ExpectCaptionFits(UploadRadio(*dialog), QStyle::SE_RadioButtonContents);
    ExpectCaptionFits(DownloadRadio(*dialog), QStyle::SE_RadioButtonContents);
  }
}

TEST_P(DialogLayout, ProgressTextsAndFrameTitlesFit) {
  // The progress line shows each text the transfers and the animation give it.
  const QLabel* progressLabel = Find<QLabel>(*dialog, "IDC_PROGRESS_LABEL");
  const struct {
    const QLabel* label;
    QStringList texts;
  } lines[] = {
      {progressLabel, {progressLabel->text()}},
      {ProgressText(*dialog),
       {Q(k4950::kProgressUploading), Q(k4950::kProgressDownloading), "Synchronising..",
        "Synchronising...", "Synchronising....", "Synchronising....."}},
  };
  for (const auto& line : lines) {
    for (const QString& text : line.texts) {
      SCOPED_TRACE(text.toStdString());
      const QSize size = line.label->fontMetrics().size(0, text);
      EXPECT_LE(size.width(), line.label->contentsRect().width());
      EXPECT_LE(size.height(), line.label->contentsRect().height());
    }
  }

  for (const char* identifier : {"IDC_STATIC", "IDC_OPTIONS"}) {
    const QGroupBox* frame = Find<QGroupBox>(*dialog, identifier);
    SCOPED_TRACE(frame->title().toStdString());
    const QFontMetrics metrics = frame->fontMetrics();
    // The title with a gap on each side, where it interrupts the top line.
    EXPECT_LE(metrics.horizontalAdvance(frame->title()) + metrics.averageCharWidth(),
              frame->width());
  }
}

TEST_P(DialogLayout, EveryPortEntryAndALineOfTheFileNameFit) {
  // Every port entry, in the closed list.
  const k4950::ui::PortComboBox* list = PortList(*dialog);
  QStyleOptionComboBox option;
  option.initFrom(list);
  option.editable = false;
  const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, list);
  int widest = 0;
  for (int index = 0; index < list->count(); ++index) {
    widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->itemText(index)));
  }
  EXPECT_LE(widest, field.width());
  EXPECT_LE(list->fontMetrics().height(), field.height());

  // A whole line of the file name; a long name scrolls sideways.
  const QLineEdit* edit = FileNameBox(*dialog);
  QStyleOptionFrame frame;
  frame.initFrom(edit);
  frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
  const QRect text = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit);
  EXPECT_LE(edit->fontMetrics().height(), text.height());
}

INSTANTIATE_TEST_SUITE_P(Fonts, DialogLayout,
                         ::testing::Values(FontCase{"Platform", nullptr, 0},
                                           FontCase{"Small", nullptr, 11},
                                           FontCase{"Large", nullptr, 20},
                                           FontCase{"LiberationSans", "Liberation Sans", 13},
                                           FontCase{"DejaVuSerif", "DejaVu Serif", 13}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
