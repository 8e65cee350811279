// The template IDD_CONFIG_DIALOG: the main dialog's size and its controls,
// each at its rectangle in dialog units of the dialog's font, in template
// order, which is also the tab order and the stacking order.
#pragma once

#include <QRect>
#include <QSize>

class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace k4950::ui {

class PortComboBox;

inline constexpr QSize kConfigDialogSize(243, 84);

// The rectangles of the template, left, top, width, height.
inline constexpr QRect kUploadRect(89, 52, 63, 10);
inline constexpr QRect kDownloadRect(89, 65, 72, 10);
inline constexpr QRect kStartRect(171, 47, 59, 14);
inline constexpr QRect kStopRect(171, 65, 59, 14);
inline constexpr QRect kFileNameRect(18, 12, 153, 14);
inline constexpr QRect kBrowseRect(179, 12, 42, 14);
inline constexpr QRect kOptionsRect(7, 43, 156, 37);
inline constexpr QRect kProgressLabelRect(50, 33, 33, 10);
inline constexpr QRect kProgressRect(88, 33, 74, 10);
inline constexpr QRect kFileGroupRect(7, 2, 222, 29);
// The port list's height is that of the opened list; closed, it is as tall
// as the platform makes a drop-down list.
inline constexpr QRect kPortRect(18, 56, 46, 54);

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

}  // namespace k4950::ui
