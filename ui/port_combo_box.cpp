#include "ui/port_combo_box.h"

#include <QHelpEvent>
#include <QProxyStyle>
#include <QToolTip>

#include "serial/port_names.h"

namespace k4950::ui {

namespace {

QString Describe(int number, const std::vector<serial::SerialDevice>& devices) {
  return QString::fromStdString(serial::DescribeComPort(number, devices));
}

// The platform's style, except that the list drops down below the box with a
// few entries and a scroll bar, as the dialog's template has it, instead of
// opening over the box as tall as the screen.
class DropDownListStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
  auto* style = new DropDownListStyle;
  style->setParent(this);
  setStyle(style);
}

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
