// The dialog's message boxes: the string-table messages of a transfer and
// the reminder before one. Each box is made, not run: the caller opens it
// window-modal on the dialog and learns of its end from finished(), so that
// the dialog never sits in a nested event loop while a worker waits on it.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string_view>

namespace k4950::ui {

// The application name that captions every string-table message: the
// executable's file name without its extension.
QString ApplicationCaption();

// A string-table message: its text, one OK button, the exclamation icon, the
// application name as caption, owned by `owner` and modal on it. `detail`,
// the operating system's reason and what else the user needs to know (the
// command that gives access to a port, why a file is not a whole backup,
// which file was used), stands under the text in plain sight, as the
// Windows boxes show it; the text above it stays the program's own, first
// and unchanged. Deleted when closed.
QMessageBox* MakeMessageBox(QWidget* owner, std::string_view text, std::string_view detail = {});

// The reminder to put the instrument in its backup mode, shown before every
// transfer. Deleted when closed.
QMessageBox* MakeReminderBox(QWidget* owner);

// The question asked when the dialog is closed while a download runs: what
// stopping does, with Go On (the default, and Esc) and Stop. Deleted when
// closed; finished() gives QMessageBox::Abort for Stop.
QMessageBox* MakeCloseDuringDownloadBox(QWidget* owner);

// A text as a box shows it: CR LF line ends become plain line breaks.
QString BoxText(std::string_view text);

// Gives the parts of `box` that Qt leaves unnamed (its icon, its row of
// buttons, its details) names for assistive technology. Call it once the
// box's texts are set.
void NameMessageBoxParts(QMessageBox& box);

}  // namespace k4950::ui
