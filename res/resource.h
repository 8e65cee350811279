// Every resource identifier of the program: dialogs, controls, strings, the
// system-menu command, the icon, the bitmap and the timers. The Linux build
// and the Windows resource script share this one header, so it holds nothing
// but #define lines that the resource compiler understands.
#ifndef K4950_RES_RESOURCE_H
#define K4950_RES_RESOURCE_H

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_CONFIG_DIALOG 102
#define IDD_CLOSE_DURING_DOWNLOAD 103

// Strings.
#define IDS_ABOUTBOX 101
#define IDS_DOWNLOAD_COMPLETE 102
#define IDS_UPLOAD_COMPLETE 103
#define IDS_FILE_OPEN_FAILED 104
#define IDS_SERIAL_WRITE_ERROR 105
#define IDS_SERIAL_READ_ERROR 106
#define IDS_GETCOMMSTATE_ERROR 108
#define IDS_SETCOMMSTATE_ERROR 109
#define IDS_PORT_OPEN_FAILED 110
#define IDS_TIMEOUT 112
#define IDS_NEED_DIRECTORY 113
#define IDS_NOT_A_BACKUP 114

// Icon and bitmap.
#define IDR_MAINFRAME 131
#define IDB_ABOUT 133

// Controls of the main dialog.
#define IDC_UPLOAD 1000
#define IDC_DOWNLOAD 1001
#define IDC_FILENAME 1002
#define IDC_BROWSE 1003
#define IDC_STOP 1005
#define IDC_OPTIONS 1008
#define IDC_PROGRESS_LABEL 1009
#define IDC_PROGRESS 1010
#define IDC_PORT 1012

// The icon of the question asked when the dialog is closed during a
// download; its answers are IDABORT (Stop) and IDCANCEL (Go On).
#define IDC_QUESTION_ICON 1020

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// System-menu command of the About item. Its low four bits are zero because
// the system uses them for itself; handlers compare the value AND 0xFFF0.
#define IDM_ABOUTBOX 0x0010

// Timers on the main dialog's window.
#define IDT_TIMEOUT 1
#define IDT_PROGRESS 2

#endif  // K4950_RES_RESOURCE_H
