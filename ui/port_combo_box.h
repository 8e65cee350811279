// The port list: a drop-down list of "COM1" to "COM256". Opened, each entry
// that designates a device on this machine shows what it is beside the
// name ("COM3 FT232R USB UART (ttyUSB0)"), and the list is as wide as that
// needs; closed, the box shows the plain name. Each entry's tooltip names
// the device in full. Resolving means a look at the serial devices present,
// so it is done when the user looks: for all entries each time the list
// opens (so that an adapter plugged in a moment ago shows; the devices are
// found once and shared), and for the chosen entry when its tooltip is
// asked for.
#pragma once

#include <QComboBox>

#include "serial/port_names.h"

namespace k4950::ui {

class PortComboBox : public QComboBox {
  Q_OBJECT

 public:
  // The item data role that holds what the opened list shows of an entry;
  // not set for an entry that designates nothing.
  static constexpr int kListTextRole = Qt::UserRole + 1;

  explicit PortComboBox(QWidget* parent = nullptr);

  // Where the devices are looked for: the machine's own unless a test says.
  void SetSystemRoots(const serial::SystemRoots& roots) { roots_ = roots; }

  void showPopup() override;

 protected:
  bool event(QEvent* event) override;

 private:
  // Re-reads what each entry designates and widens the opened list to fit.
  void DescribeEntries();

  serial::SystemRoots roots_;
};

}  // namespace k4950::ui
