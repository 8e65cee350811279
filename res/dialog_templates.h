// The dialog templates' sizes and rectangles, and the main dialog's texts:
// what the resource script's DIALOGEX statements and the Qt dialogs both lay
// out. All in dialog units, a rectangle as "left, top, width, height" and a
// size as "width, height", so that each stands as it is in a DIALOGEX
// statement and as the arguments of a QRect or a QSize. The styles belong to
// the resource script alone; the Qt dialogs give the same look in code. The
// resource compiler reads this header too, so it holds nothing but #define
// lines of numbers and string literals.
#ifndef K4950_RES_DIALOG_TEMPLATES_H
#define K4950_RES_DIALOG_TEMPLATES_H

// IDD_CONFIG_DIALOG, the main dialog, with its controls in template order:
// the tab order and the stacking order.
#define K4950_CONFIG_DIALOG_SIZE 243, 84
#define K4950_CONFIG_DIALOG_CAPTION "K4950 PC Config"
#define K4950_IDC_UPLOAD_TEXT "Upload Config."
#define K4950_IDC_UPLOAD_RECT 89, 52, 63, 10
#define K4950_IDC_DOWNLOAD_TEXT "Download Config."
#define K4950_IDC_DOWNLOAD_RECT 89, 65, 72, 10
// The start button's text in the upload direction, the one the dialog opens
// in.
#define K4950_IDOK_TEXT "Upload File"
#define K4950_IDOK_RECT 171, 47, 59, 14
#define K4950_IDC_STOP_TEXT "Stop"
#define K4950_IDC_STOP_RECT 171, 65, 59, 14
#define K4950_IDC_FILENAME_RECT 18, 12, 153, 14
#define K4950_IDC_BROWSE_TEXT "Browse..."
#define K4950_IDC_BROWSE_RECT 179, 12, 42, 14
#define K4950_IDC_OPTIONS_TEXT "Options"
#define K4950_IDC_OPTIONS_RECT 7, 43, 156, 37
#define K4950_IDC_PROGRESS_LABEL_TEXT "Progress:"
#define K4950_IDC_PROGRESS_LABEL_RECT 50, 33, 33, 10
#define K4950_IDC_PROGRESS_RECT 88, 33, 74, 10
// The frame around the file name and Browse; its identifier is IDC_STATIC.
#define K4950_FILE_GROUP_TEXT "Configuration File"
#define K4950_FILE_GROUP_RECT 7, 2, 222, 29
// The port list's height is that of the opened list.
#define K4950_IDC_PORT_RECT 18, 56, 46, 54

// IDD_ABOUTBOX. Its texts are in res/about_texts.h.
#define K4950_ABOUTBOX_SIZE 235, 55
#define K4950_ABOUT_PICTURE_RECT 5, 17, 59, 22
#define K4950_ABOUT_PRODUCT_LINE_RECT 77, 10, 119, 8
#define K4950_ABOUT_RIGHTS_LINE_RECT 77, 21, 75, 8
#define K4950_ABOUT_OK_RECT 178, 22, 50, 14
#define K4950_ABOUT_PART_LINE_RECT 77, 33, 77, 9

// IDD_CLOSE_DURING_DOWNLOAD, the question asked when the main dialog is
// closed while a download runs: what stopping does, then the question, Stop,
// and Go On, the default (Enter and Esc both go on). Its caption is the
// application name, as the string-table messages have it.
#define K4950_CLOSE_QUESTION_SIZE 220, 66
#define K4950_CLOSE_QUESTION_ICON_RECT 7, 7, 21, 20
// One literal, since the resource compiler joins no adjacent strings.
#define K4950_CLOSE_QUESTION_TEXT \
  "A download is running. Stopping it now leaves the instrument with only part of a configuration, until a whole backup is downloaded into it."
#define K4950_CLOSE_QUESTION_TEXT_RECT 36, 7, 177, 26
#define K4950_CLOSE_QUESTION_ASK "Stop the download and close?"
#define K4950_CLOSE_QUESTION_ASK_RECT 36, 33, 177, 8
#define K4950_CLOSE_QUESTION_STOP_TEXT "Stop"
#define K4950_CLOSE_QUESTION_STOP_RECT 106, 46, 50, 14
#define K4950_CLOSE_QUESTION_GO_ON_TEXT "Go On"
#define K4950_CLOSE_QUESTION_GO_ON_RECT 163, 46, 50, 14

#endif  // K4950_RES_DIALOG_TEMPLATES_H
