#include "ui/message_boxes.h"

#include <QCoreApplication>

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

QMessageBox* MakeBox(QWidget* owner, const QString& caption, std::string_view text) {
  auto* box = new QMessageBox(QMessageBox::Warning, caption, BoxText(text), QMessageBox::Ok, owner);
  // The texts are the program's own words, never markup.
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Closing it may start a transfer: only a keystroke meant for it does.
  ActOnOwnKeystrokesOnly(box);
  return box;
}

}  // namespace

QMessageBox* MakeMessageBox(QWidget* owner, std::string_view text, std::string_view detail) {
  QMessageBox* box = MakeBox(owner, ApplicationCaption(), text);
  if (!detail.empty()) box->setDetailedText(BoxText(detail));
  return box;
}

QMessageBox* MakeReminderBox(QWidget* owner) {
  return MakeBox(owner, BoxText(kReminderCaption), kReminderText);
}

}  // namespace k4950::ui
