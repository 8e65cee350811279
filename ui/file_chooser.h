// The chooser behind Browse: the save form for an upload (a file is to be
// written, so a new name is accepted), the open form for a download (the
// file must exist). Qt's own chooser, not the desktop's, so that it behaves
// the same everywhere.
#pragma once

class QFileDialog;
class QWidget;

namespace k4950::ui {

// Made, not run: the caller opens it window-modal and reads selectedFiles()
// when it has finished. Deleted when closed.
QFileDialog* MakeFileChooser(QWidget* owner, bool upload);

}  // namespace k4950::ui
