// The port list: a drop-down list of "COM1" to "COM256" whose entries tell,
// as tooltips, which device each name resolves to on this machine. Resolving
// means a look at the serial devices present, so it is done when the user
// looks: once for all entries when the list opens (the devices are found
// once and shared), and for the chosen entry when its tooltip is asked for.
#pragma once

#include <QComboBox>

namespace k4950::ui {

class PortComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PortComboBox(QWidget* parent = nullptr);

  void showPopup() override;

 protected:
  bool event(QEvent* event) override;
};

}  // namespace k4950::ui
