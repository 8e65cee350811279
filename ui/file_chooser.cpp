#include "ui/file_chooser.h"

#include <QFileDialog>

#include "dialog/dialog_logic.h"

namespace k4950::ui {

QFileDialog* MakeFileChooser(QWidget* owner, bool upload) {
  // An empty caption lets the chooser name itself ("Save As", "Open").
  auto* chooser = new QFileDialog(
      owner, QString(), QString::fromStdString(ChooserStartFolder()),
      QString::fromUtf8(kFileFilterName.data(), static_cast<qsizetype>(kFileFilterName.size())));
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser->setWindowModality(Qt::WindowModal);
  if (upload) {
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    // Choosing a name writes nothing; the upload replaces the backup later,
    // and only once the instrument has answered.
    chooser->setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setFileMode(QFileDialog::ExistingFile);
  }
  // No default suffix: the extension rule applies when a transfer starts.
  return chooser;
}

}  // namespace k4950::ui
