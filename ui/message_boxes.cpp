#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <utility>

#include "dialog/dialog_logic.h"
#include "transfer/progress.h"
#include "ui/keystroke_guard.h"

namespace k4950::ui {

QString ApplicationCaption() {
  return QString::fromStdString(ProgramName(QCoreApplication::applicationFilePath().toStdString()));
}

QString BoxText(std::string_view text) {
  QString box = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  box.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return box;
}

namespace {

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString IconName(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Information:
      return QStringLiteral("Information");
    case QMessageBox::Warning:
      return QStringLiteral("Warning");
    case QMessageBox::Critical:
      return QStringLiteral("Error");
    case QMessageBox::Question:
      return QStringLiteral("Question");
    case QMessageBox::NoIcon:
      break;
  }
  return {};
}

QMessageBox* MakeBox(QWidget* owner, const QString& caption, std::string_view text,
                     QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
  auto* box = new QMessageBox(QMessageBox::Warning, caption, BoxText(text), buttons, owner);
  // The texts are the program's own words, never markup.
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Closing it may start a transfer: only a keystroke meant for it does.
  ActOnOwnKeystrokesOnly(box);
  return box;
}

// The line under the main text. A reason may hold a file's name, which is
// the user's and may look like markup: it is shown as it is.
void SetLineUnderText(QMessageBox& box, const QString& text) {
  box.setInformativeText(text);
  if (auto* line = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    line->setTextFormat(Qt::PlainText);
  }
}

}  // namespace

QMessageBox* MakeMessageBox(QWidget* owner, std::string_view text, std::string_view detail) {
  QMessageBox* box = MakeBox(owner, ApplicationCaption(), text);
  if (!detail.empty()) SetLineUnderText(*box, BoxText(detail));
  NameMessageBoxParts(*box);
  return box;
}

QMessageBox* MakeReminderBox(QWidget* owner) {
  QMessageBox* box = MakeBox(owner, BoxText(kReminderCaption), kReminderText);
  NameMessageBoxParts(*box);
  return box;
}

QMessageBox* MakeCloseDuringDownloadBox(QWidget* owner) {
  QMessageBox* box = MakeBox(owner, ApplicationCaption(), kCloseDuringDownloadText,
                             QMessageBox::Abort | QMessageBox::Cancel);
  SetLineUnderText(*box, Text(kCloseDuringDownloadAsk));
  // Going on is what a stray key or a second Esc does.
  // Words only: the style's cross for Cancel would read as "stop".
  for (const auto& [button, text] : {std::pair{QMessageBox::Cancel, kGoOnAnswer},
                                     std::pair{QMessageBox::Abort, kStopDownloadAnswer}}) {
    box->button(button)->setText(Text(text));
    box->button(button)->setIcon(QIcon());
  }
  box->setDefaultButton(QMessageBox::Cancel);
  box->setEscapeButton(QMessageBox::Cancel);
  NameMessageBoxParts(*box);
  return box;
}

void NameMessageBoxParts(QMessageBox& box) {
  if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
    icon->setAccessibleName(IconName(box.icon()));
  }
  if (auto* buttons = box.findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"))) {
    buttons->setAccessibleName(QStringLiteral("Answers"));
  }
  // Qt's details are a text box of their own, with no label.
  if (auto* details = box.findChild<QTextEdit*>())
    details->setAccessibleName(QStringLiteral("Details"));
}

}  // namespace k4950::ui
