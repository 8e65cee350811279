#include "ui/config_dialog_template.h"

#include <qdrawutil.h>
#include <QAbstractItemView>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <algorithm>
#include <string_view>

#include "dialog/dialog_logic.h"
#include "ui/dialog_units.h"
#include "ui/port_combo_box.h"

namespace k4950::ui {

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class Control>
Control* Place(Control* control, const char* identifier, const QRect& pixels) {
  control->setObjectName(QString::fromLatin1(identifier));
  control->setGeometry(pixels);
  return control;
}

QRadioButton* MakeRadio(QDialog& dialog, const char* identifier, std::string_view text,
                        const QRect& pixels) {
  auto* radio = Place(new QRadioButton(Text(text), &dialog), identifier, pixels);
  radio->setFocusPolicy(Qt::ClickFocus);
  return radio;
}

// The direction pair is one tab stop, as a group of radio buttons is: Tab
// reaches the button that is checked, and the arrow keys move the mark from
// one to the other (Qt's own handling of auto-exclusive buttons). Without a
// tab stop a keyboard alone could never choose Download.
void MakeOneTabStop(QRadioButton* first, QRadioButton* second) {
  for (QRadioButton* radio : {first, second}) {
    QObject::connect(radio, &QRadioButton::toggled, radio, [radio](bool checked) {
      radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
    });
  }
}

QPushButton* MakeButton(QDialog& dialog, const char* identifier, std::string_view text,
                        const QRect& pixels) {
  auto* button = Place(new QPushButton(Text(text), &dialog), identifier, pixels);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// A group box as a dialog template draws it: the frame's top line runs
// through the middle of the title, so that the template's rectangles, made
// for that look, leave the framed controls inside the frame.
class TemplateGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // An etched line; the style's own group-box frame keeps a title band of
    // its own above the frame.
    qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1, 0);

    const int gap = metrics.averageCharWidth() / 2;
    const int width = std::min(metrics.horizontalAdvance(title()) + 2 * gap, rect().width());
    const QRect band((rect().width() - width) / 2, 0, width, metrics.height());
    painter.fillRect(band, palette().window());
    style()->drawItemText(&painter, band, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), QPalette::WindowText);
  }
};

QGroupBox* MakeFrame(QDialog& dialog, const char* identifier, std::string_view title,
                     const QRect& pixels) {
  auto* frame = Place(new TemplateGroupBox(Text(title), &dialog), identifier, pixels);
  frame->setAlignment(Qt::AlignHCenter);
  // A frame drawn around its neighbours, not a parent of them: clicks inside
  // it go to the controls it frames.
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  frame->setFocusPolicy(Qt::NoFocus);
  return frame;
}

QLabel* MakeStatic(QDialog& dialog, const char* identifier, std::string_view text,
                   const QRect& pixels) {
  auto* label = Place(new QLabel(Text(text), &dialog), identifier, pixels);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

PortComboBox* MakePortList(QDialog& dialog, const DialogUnits& units) {
  auto* list = new PortComboBox(&dialog);
  list->setObjectName(QStringLiteral("IDC_PORT"));
  list->setEditable(false);
  list->setFocusPolicy(Qt::StrongFocus);
  // Closed, the list is as tall as the platform draws a drop-down list. The
  // template's height is that of the opened list: it shows as many entries
  // as fit in the rest of it at one line of the dialog's font each.
  const QRect opened = units.ToPixels(kPortRect);
  const int closedHeight = list->sizeHint().height();
  list->setGeometry(opened.x(), opened.y(), opened.width(), closedHeight);
  list->setMaxVisibleItems(std::max(1, (opened.height() - closedHeight) / units.BaseY()));
  list->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return list;
}

}  // namespace

void SetProgressLine(QLabel& line, const QString& text) {
  line.setText(text);
  // The name is what the line shows, so that a screen reader hears each
  // change (a new name is announced to it); the line's label says what it is.
  // Qt announces every name it is given, even the same one again.
  const QString name = text.isEmpty() ? QStringLiteral("Progress") : text;
  if (line.accessibleName() != name) line.setAccessibleName(name);
}

ConfigDialogControls BuildConfigDialog(QDialog& dialog) {
  dialog.setObjectName(QStringLiteral("IDD_CONFIG_DIALOG"));
  // A title bar with a system menu and a close box; no minimise or maximise
  // box, not resizable.
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                        Qt::MSWindowsFixedSizeDialogHint);
  dialog.setWindowTitle(Text(kTemplateCaption));

  const DialogUnits units(dialog.font());
  dialog.setFixedSize(units.ToPixels(kConfigDialogSize));

  ConfigDialogControls c;
  c.upload = MakeRadio(dialog, "IDC_UPLOAD", kUploadRadioText, units.ToPixels(kUploadRect));
  c.download = MakeRadio(dialog, "IDC_DOWNLOAD", kDownloadRadioText, units.ToPixels(kDownloadRect));
  MakeOneTabStop(c.upload, c.download);
  c.start = MakeButton(dialog, "IDOK", CaptionsFor(true).start, units.ToPixels(kStartRect));
  c.start->setDefault(true);
  c.stop = MakeButton(dialog, "IDC_STOP", kStopText, units.ToPixels(kStopRect));
  c.fileName = Place(new QLineEdit(&dialog), "IDC_FILENAME", units.ToPixels(kFileNameRect));
  c.fileName->setAccessibleName(Text(kFileGroupText));
  c.browse = MakeButton(dialog, "IDC_BROWSE", K4950_IDC_BROWSE_TEXT, units.ToPixels(kBrowseRect));
  c.options = MakeFrame(dialog, "IDC_OPTIONS", kOptionsGroupText, units.ToPixels(kOptionsRect));
  c.progressLabel = MakeStatic(dialog, "IDC_PROGRESS_LABEL", kProgressLabelText,
                               units.ToPixels(kProgressLabelRect));
  c.progress = MakeStatic(dialog, "IDC_PROGRESS", "", units.ToPixels(kProgressRect));
  SetProgressLine(*c.progress, QString());
  // "Progress:" labels the line for assistive technology too.
  c.progressLabel->setBuddy(c.progress);
  c.fileGroup = MakeFrame(dialog, "IDC_STATIC", kFileGroupText, units.ToPixels(kFileGroupRect));
  c.port = MakePortList(dialog, units);

  // Template order is the stacking order, the first control on top.
  QWidget* const order[] = {c.upload,   c.download,  c.start,   c.stop,
                            c.fileName, c.browse,    c.options, c.progressLabel,
                            c.progress, c.fileGroup, c.port};
  for (QWidget* control : order) control->lower();

  // The tab stops, in template order.
  QWidget::setTabOrder(c.upload, c.download);
  QWidget::setTabOrder(c.download, c.start);
  QWidget::setTabOrder(c.start, c.stop);
  QWidget::setTabOrder(c.stop, c.fileName);
  QWidget::setTabOrder(c.fileName, c.browse);
  QWidget::setTabOrder(c.browse, c.port);
  return c;
}

}  // namespace k4950::ui
