#include "app/help.h"

#include <QMessageBox>
#include <QString>

#include "app/help_text.h"

void ShowHelpText(QWidget* parent) {
  const std::string caption(k4950::app::kHelpCaption);
  QMessageBox box(QMessageBox::Information, QString::fromStdString(caption),
                  QString::fromStdString(k4950::app::HelpText()), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
