// The template IDD_CONFIG_DIALOG: the main dialog's size and its controls,
// each at its rectangle in dialog units of the dialog's font, in template
// order, which is also the tab order and the stacking order. The numbers are
// those of the resource script's template (res/dialog_templates.h).
#pragma once

#include <QRect>
#include <QSize>

#include "res/dialog_templates.h"

class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QString;

namespace k4950::ui {

class PortComboBox;

inline constexpr QSize kConfigDialogSize(K4950_CONFIG_DIALOG_SIZE);

// The rectangles of the template, left, top, width, height.
inline constexpr QRect kUploadRect(K4950_IDC_UPLOAD_RECT);
inline constexpr QRect kDownloadRect(K4950_IDC_DOWNLOAD_RECT);
inline constexpr QRect kStartRect(K4950_IDOK_RECT);
inline constexpr QRect kStopRect(K4950_IDC_STOP_RECT);
inline constexpr QRect kFileNameRect(K4950_IDC_FILENAME_RECT);
inline constexpr QRect kBrowseRect(K4950_IDC_BROWSE_RECT);
inline constexpr QRect kOptionsRect(K4950_IDC_OPTIONS_RECT);
inline constexpr QRect kProgressLabelRect(K4950_IDC_PROGRESS_LABEL_RECT);
inline constexpr QRect kProgressRect(K4950_IDC_PROGRESS_RECT);
inline constexpr QRect kFileGroupRect(K4950_FILE_GROUP_RECT);
// The port list's height is that of the opened list; closed, it is as tall
// as the platform makes a drop-down list.
inline constexpr QRect kPortRect(K4950_IDC_PORT_RECT);

struct ConfigDialogControls {
  QRadioButton* upload = nullptr;    // IDC_UPLOAD
  QRadioButton* download = nullptr;  // IDC_DOWNLOAD
  QPushButton* start = nullptr;      // IDOK
  QPushButton* stop = nullptr;       // IDC_STOP
  QLineEdit* fileName = nullptr;     // IDC_FILENAME
  QPushButton* browse = nullptr;     // IDC_BROWSE
  QGroupBox* options = nullptr;      // IDC_OPTIONS
  QLabel* progressLabel = nullptr;   // IDC_PROGRESS_LABEL
  QLabel* progress = nullptr;        // IDC_PROGRESS
  QGroupBox* fileGroup = nullptr;    // IDC_STATIC
  PortComboBox* port = nullptr;      // IDC_PORT
};

// Creates the controls of the template on `dialog` with the template's
// texts, gives the dialog its fixed size and caption, and returns the
// controls. Each control's object name is its identifier.
ConfigDialogControls BuildConfigDialog(QDialog& dialog);

// Shows `text` on the progress line (IDC_PROGRESS) and tells assistive
// technology of it: the line's accessible name is the text it shows
// ("Progress" while it shows none), and each change is announced as a
// change of name.
void SetProgressLine(QLabel& line, const QString& text);

}  // namespace k4950::ui
