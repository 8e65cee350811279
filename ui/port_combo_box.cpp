#include "ui/port_combo_box.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

namespace k4950::ui {

namespace {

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

// Draws an entry of the opened list with its list text where it has one:
// the box itself, and every caller of currentText(), keep the plain name.
class ListTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant text = index.data(PortComboBox::kListTextRole);
    if (text.isValid()) option->text = text.toString();
  }
};

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
  auto* style = new DropDownListStyle;
  style->setParent(this);
  setStyle(style);
  setItemDelegate(new ListTextDelegate(this));
}

void PortComboBox::DescribeEntries() {
  const std::vector<serial::SerialDevice> devices = serial::DiscoverSerialDevices(roots_);
  QAbstractItemView* list = view();
  QStyleOptionViewItem option;
  option.initFrom(list);
  int widest = 0;
  for (int index = 0; index < count(); ++index) {
    const int number = index + 1;
    const auto resolution = serial::ResolveComPort(number, devices);
    setItemData(index, QString::fromStdString(serial::DescribeResolution(number, resolution)),
                Qt::ToolTipRole);
    QVariant text;
    if (resolution) text = QString::fromStdString(serial::ListTextOfResolution(number, resolution));
    setItemData(index, text, kListTextRole);
    // What a screen reader says of the entry is what the list shows.
    setItemData(index, text, Qt::AccessibleTextRole);
    // A plain name fits the box.
    if (!text.isValid()) continue;
    const QModelIndex entry = model()->index(index, modelColumn(), rootModelIndex());
    widest = std::max(widest, list->itemDelegate()->sizeHint(option, entry).width());
  }
  // Room for the scroll bar and the frame beside the widest entry; the
  // list is never narrower than the box.
  const int frame = list->frameWidth() * 2;
  const int scrollBar = list->verticalScrollBar()->sizeHint().width();
  list->setMinimumWidth(std::max(width(), widest + scrollBar + frame));
}

void PortComboBox::showPopup() {
  DescribeEntries();
  QComboBox::showPopup();
}

bool PortComboBox::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && currentIndex() >= 0) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const int number = currentIndex() + 1;
    const std::string text = serial::DescribeComPort(number, serial::DiscoverSerialDevices(roots_));
    QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
    return true;
  }
  return QComboBox::event(event);
}

}  // namespace k4950::ui
