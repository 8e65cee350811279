#include "app/about_dialog.h"

#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QShortcut>

#include "app/app_icon.h"
#include "app/help.h"
#include "res/about_texts.h"
#include "res/dialog_templates.h"
#include "ui/dialog_units.h"

namespace {

// The template's size and its controls' rectangles, in dialog units.
constexpr QSize kTemplateSize(K4950_ABOUTBOX_SIZE);
constexpr QPoint kPictureAt = QRect(K4950_ABOUT_PICTURE_RECT).topLeft();
constexpr QRect kProductLine(K4950_ABOUT_PRODUCT_LINE_RECT);
constexpr QRect kRightsLine(K4950_ABOUT_RIGHTS_LINE_RECT);
constexpr QRect kOkButton(K4950_ABOUT_OK_RECT);
constexpr QRect kPartLine(K4950_ABOUT_PART_LINE_RECT);

QLabel* AddTextLine(QWidget* parent, const char* text, const QRect& pixels) {
  // Plain text with no buddy: an ampersand shows as itself instead of marking
  // an access key, and nothing in the text is taken for markup.
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(pixels);
  return label;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral(K4950_ABOUT_CAPTION));
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  // The box has no menu of its own; a right-click in it must not reach the
  // main dialog's menu either.
  setContextMenuPolicy(Qt::PreventContextMenu);

  const k4950::ui::DialogUnits units(font());
  setFixedSize(units.ToPixels(kTemplateSize));

  // The picture takes its bitmap's size at the template's position.
  auto* picture = new QLabel(this);
  const QPixmap logo = AboutBitmap();
  picture->setPixmap(logo);
  picture->setGeometry(QRect(units.ToPixels(kPictureAt), logo.deviceIndependentSize().toSize()));
  picture->setAccessibleName(QStringLiteral(K4950_MAKER_NAME " logo"));

  AddTextLine(this, K4950_ABOUT_PRODUCT_LINE, units.ToPixels(kProductLine));
  AddTextLine(this, K4950_ABOUT_RIGHTS_LINE, units.ToPixels(kRightsLine));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setDefault(true);
  ok->setGeometry(units.ToPixels(kOkButton));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  AddTextLine(this, K4950_ABOUT_PART_LINE, units.ToPixels(kPartLine));

  // F1 without Shift, Ctrl or Alt.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { ShowHelpText(this); });

  ok->setFocus();
}
