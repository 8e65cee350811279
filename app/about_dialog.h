// The About box (IDD_ABOUTBOX): the maker's logo, the product and version,
// a rights notice and a part number, and OK. It keeps no state; the main
// dialog builds one for each opening and runs it modally.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // Opens centred over `parent` when run.
  explicit CAboutDlg(QWidget* parent = nullptr);
};
