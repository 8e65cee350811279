#include "ui/port_combo_box.h"

#include <QHelpEvent>
#include <QToolTip>

#include "serial/port_names.h"

namespace k4950::ui {

namespace {

QString Describe(int number, const std::vector<serial::SerialDevice>& devices) {
  return QString::fromStdString(serial::DescribeComPort(number, devices));
}

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {}

void PortComboBox::showPopup() {
  const std::vector<serial::SerialDevice> devices = serial::DiscoverSerialDevices();
  for (int index = 0; index < count(); ++index) {
    setItemData(index, Describe(index + 1, devices), Qt::ToolTipRole);
  }
  QComboBox::showPopup();
}

bool PortComboBox::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && currentIndex() >= 0) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(),
                       Describe(currentIndex() + 1, serial::DiscoverSerialDevices()), this);
    return true;
  }
  return QComboBox::event(event);
}

}  // namespace k4950::ui
