// The port list: a drop-down list of "COM1" to "COM256". Opened, each entry
// that designates a device on this machine shows what it is beside the
// name ("COM3 FT232R USB UART (ttyUSB0)"), and the list is as wide as that
// needs; closed, the box shows the plain name. Each entry's tooltip names
// the device in full. A device that this user may not open is marked so in
// both ("... (no access: not in group dialout)"), for the box's own tooltip
// too. Resolving means a look at the serial devices present, so it is done
// when the user looks: for all entries each time the list opens or the box
// takes the focus (so that an adapter plugged in a moment ago shows; the
// devices are found once and shared), and for the chosen entry when its
// tooltip is asked for.
//
// For assistive technology the box is named "Port" (Qt would name it by its
// value on Linux), with the chosen entry as its value and that entry's
// tooltip as its description; its list is named too, and each of its
// entries reads as the opened list shows it, with its tooltip as its
// description.
#pragma once

#include <QComboBox>

#include <functional>
#include <optional>
#include <string>

#include "serial/port_names.h"

namespace k4950::ui {

class PortComboBox : public QComboBox {
  Q_OBJECT

 public:
  // The item data role that holds what the opened list shows of an entry;
  // not set for an entry that designates nothing.
  static constexpr int kListTextRole = Qt::UserRole + 1;

  // Why this user cannot open a device, in a few words; nothing when they
  // can.
  using AccessCheck = std::function<std::optional<std::string>(const std::string& device)>;

  explicit PortComboBox(QWidget* parent = nullptr);

  // Where the devices are looked for: the machine's own unless a test says.
  void SetSystemRoots(const serial::SystemRoots& roots) { roots_ = roots; }
  // How access is judged: by the system unless a test says.
  void SetAccessCheck(AccessCheck check) { access_ = std::move(check); }

  void showPopup() override;

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  struct EntryTexts {
    QString tooltip;
    QVariant listText;  // none for an entry that designates nothing
  };
  EntryTexts Describe(int number, const std::vector<serial::SerialDevice>& devices) const;
  // Re-reads what each entry designates and widens the opened list to fit.
  void DescribeEntries();

  serial::SystemRoots roots_;
  AccessCheck access_;
};

}  // namespace k4950::ui
