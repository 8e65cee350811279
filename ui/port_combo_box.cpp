#include "ui/port_combo_box.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>

#include "serial/posix_access_advice.h"

namespace k4950::ui {

namespace {

const QString kAccessibleName = QStringLiteral("Port");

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

// The box as assistive technology sees it. Qt's own interface for a combo
// box names it by its current text on Linux, so that a screen reader hears
// "COM1" and never what the box is for; this one keeps its name, gives the
// current text as its value, and is otherwise what Qt's is: the list as its
// one child, and an action that opens and closes it.
class AccessiblePortList : public QAccessibleWidget {
 public:
  explicit AccessiblePortList(PortComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == Box()->view() ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text type) const override {
    switch (type) {
      case QAccessible::Name:
        return widget()->accessibleName();
      case QAccessible::Value:
        return Box()->currentText();
      case QAccessible::Description:
        return Box()->currentData(Qt::ToolTipRole).toString();
      default:
        return QAccessibleWidget::text(type);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.hasPopup = true;
    state.expandable = true;
    state.expanded = Box()->view()->isVisible();
    state.collapsed = !state.expanded;
    return state;
  }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& action) override {
    if (action != showMenuAction() && action != pressAction()) return;
    if (Box()->view()->isVisible()) {
      Box()->hidePopup();
    } else {
      Box()->showPopup();
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* MakeAccessiblePortList(const QString&, QObject* object) {
  if (auto* box = qobject_cast<PortComboBox*>(object)) return new AccessiblePortList(box);
  return nullptr;
}

}  // namespace

PortComboBox::PortComboBox(QWidget* parent)
    : QComboBox(parent),
      access_([](const std::string& device) { return serial::AccessDeniedNote(device); }) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(MakeAccessiblePortList);
    return true;
  }();
  (void)factoryInstalled;
  auto* style = new DropDownListStyle;
  style->setParent(this);
  setStyle(style);
  setItemDelegate(new ListTextDelegate(this));
  setAccessibleName(kAccessibleName);
  view()->setAccessibleName(kAccessibleName);
}

PortComboBox::EntryTexts PortComboBox::Describe(
    int number, const std::vector<serial::SerialDevice>& devices) const {
  const auto resolution = serial::ResolveComPort(number, devices);
  std::string tooltip = serial::DescribeResolution(number, resolution);
  if (!resolution) return {QString::fromStdString(tooltip), QVariant()};
  std::string listText = serial::ListTextOfResolution(number, resolution);
  if (const std::optional<std::string> barred =
          access_ ? access_(resolution->device) : std::nullopt) {
    tooltip += " (" + *barred + ")";
    listText += " (" + *barred + ")";
  }
  return {QString::fromStdString(tooltip), QString::fromStdString(listText)};
}

void PortComboBox::DescribeEntries() {
  const std::vector<serial::SerialDevice> devices = serial::DiscoverSerialDevices(roots_);
  QAbstractItemView* list = view();
  QStyleOptionViewItem option;
  option.initFrom(list);
  int widest = 0;
  for (int index = 0; index < count(); ++index) {
    const EntryTexts texts = Describe(index + 1, devices);
    setItemData(index, texts.tooltip, Qt::ToolTipRole);
    setItemData(index, texts.listText, kListTextRole);
    // What a screen reader says of the entry is what the list shows, and
    // its tooltip tells the rest.
    setItemData(index, texts.listText, Qt::AccessibleTextRole);
    setItemData(index, texts.tooltip, Qt::AccessibleDescriptionRole);
    // A plain name fits the box.
    if (!texts.listText.isValid()) continue;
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

void PortComboBox::focusInEvent(QFocusEvent* event) {
  // A screen reader tells of the entries as the user steps through the
  // closed box: they say what they designate from the moment it has the
  // focus.
  DescribeEntries();
  QComboBox::focusInEvent(event);
}

bool PortComboBox::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && currentIndex() >= 0) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const EntryTexts texts = Describe(currentIndex() + 1, serial::DiscoverSerialDevices(roots_));
    QToolTip::showText(help->globalPos(), texts.tooltip, this);
    return true;
  }
  return QComboBox::event(event);
}

}  // namespace k4950::ui
