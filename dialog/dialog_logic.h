// What the main dialog shows and how it answers, independent of any widget
// toolkit: the Qt dialog and the native Windows dialog both bind these.
#pragma once

#include <string>
#include <string_view>

#include "res/dialog_templates.h"
#include "transfer/file_rules.h"

namespace k4950::ui {

inline constexpr std::string_view kDialogCaption = "K4950 PC Configuration Backup";
inline constexpr std::string_view kTemplateCaption = K4950_CONFIG_DIALOG_CAPTION;
inline constexpr std::string_view kUploadRadioText = K4950_IDC_UPLOAD_TEXT;
inline constexpr std::string_view kDownloadRadioText = K4950_IDC_DOWNLOAD_TEXT;
inline constexpr std::string_view kStopText = K4950_IDC_STOP_TEXT;
inline constexpr std::string_view kProgressLabelText = K4950_IDC_PROGRESS_LABEL_TEXT;
inline constexpr std::string_view kFileGroupText = K4950_FILE_GROUP_TEXT;
inline constexpr std::string_view kOptionsGroupText = K4950_IDC_OPTIONS_TEXT;
inline constexpr std::string_view kFileFilterName = "Config Files (*.k4950)";
inline constexpr std::string_view kFileFilterPattern = "*.k4950";

// The question when the dialog is closed during a download: the text, the
// question under it, and the two answers.
inline constexpr std::string_view kCloseDuringDownloadText = K4950_CLOSE_QUESTION_TEXT;
inline constexpr std::string_view kCloseDuringDownloadAsk = K4950_CLOSE_QUESTION_ASK;
inline constexpr std::string_view kStopDownloadAnswer = K4950_CLOSE_QUESTION_STOP_TEXT;
inline constexpr std::string_view kGoOnAnswer = K4950_CLOSE_QUESTION_GO_ON_TEXT;

inline constexpr int kPortCount = 256;
inline constexpr std::string_view kInitialPort = "COM1:";

// The captions that follow the direction.
struct DirectionCaptions {
  std::string_view start;   // the start button
  std::string_view browse;  // the Browse button
};
DirectionCaptions CaptionsFor(bool upload);

// Entry i (from 0) of the port list: "COM1" ... "COM256".
std::string PortEntry(int index);

// The port name for a list entry's text: the entry followed by ':'.
std::string PortNameForEntry(std::string_view entry);

// The file name the dialog starts with: $HOME/config.k4950 on POSIX (or
// /config.k4950 without a home), C:\config.k4950 on Windows.
std::string DefaultFileName();

// Where the file chooser starts: $HOME on POSIX, c:\ on Windows.
std::string ChooserStartFolder();

// The application name that captions the program's message boxes: the
// executable's file name without its extension. The file name follows the
// last separator ('/', on Windows '\\' too); the extension starts at its last
// '.', unless that is its first character ("a.b.exe" is "a.b", ".k4950" stays).
std::string ProgramName(std::string_view executablePath, PathStyle style = kNativePathStyle);

}  // namespace k4950::ui
