/*
 * Turns the help content into an HTML table and shows it in a modal box, so control returns to the
 * caller once the user has dismissed it. Each text passes through Html on its way into the markup,
 * so a "<" or "&" in it shows as itself.
 */
#include "app/help.h"

#include <QMessageBox>
#include <QString>

#include "dialog/help_text.h"
#include "ui/message_boxes.h"

namespace {

QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

void ShowHelpText(QWidget* parent) {
  // A table, so that each control's name stands apart from what it does.
  const k4950::ui::HelpContent help = k4950::ui::Help();
  QString html = QStringLiteral(
                     "<p>%1</p><table style=\"margin-top: 10px\" cellspacing=\"0\" "
                     "cellpadding=\"2\">")
                     .arg(Html(help.backupMode));
  for (const k4950::ui::HelpEntry& entry : help.controls) {
    // Both texts go in through one two-argument call, so a "%2" inside a control's name is not
    // taken for the second placeholder.
    html += QStringLiteral("<tr><td style=\"white-space: nowrap\"><b>%1</b></td><td>%2</td></tr>")
                .arg(Html(entry.control), Html(entry.does));
  }
  html += QStringLiteral("</table>");

  QMessageBox box(QMessageBox::Information,
                  QString::fromUtf8(k4950::ui::kHelpCaption.data(), k4950::ui::kHelpCaption.size()),
                  html, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::RichText);
  k4950::ui::NameMessageBoxParts(box);
  box.exec();
}
