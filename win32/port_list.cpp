/*
 * Keeps the rows of a combo box in step with the serial devices present, and paints them.
 * PreparePortList sets the heights and then calls DescribePorts, which looks up the devices once
 * and replaces only the rows whose text has changed. DrawPortItem reads those stored texts back
 * for the opened list, but builds the plain name from the row index for the box. Row and port
 * number are tied, row 0 being port 1, so the rows must stay in port order.
 */
#include "win32/port_list.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dialog/dialog_logic.h"
#include "os/win32_text.h"
#include "serial/port_names.h"

namespace k4950::win32 {

namespace {

// Room on each side of a text, as a standard list leaves it.
constexpr int kTextMargin = 2;

// An index without a row gives CB_ERR and so an empty text.
std::wstring EntryText(HWND list, int index) {
  const LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, index, 0);
  if (length == CB_ERR) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  return text.data();
}

// The list's font selected into its device context for as long as it lives.
class ListFont {
 public:
  explicit ListFont(HWND list) : list_(list), dc_(::GetDC(list)) {
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0));
    // A null font means that the control uses the system font, which a fresh device context
    // already has, so there is nothing to select or to restore.
    if (font != nullptr) previous_ = ::SelectObject(dc_, font);
  }
  ~ListFont() {
    // The control's font must be out of the device context before that is released; the font
    // itself is not deleted here, as it is the control's.
    if (previous_ != nullptr) ::SelectObject(dc_, previous_);
    ::ReleaseDC(list_, dc_);
  }
  // A copy would release the same device context twice.
  ListFont(const ListFont&) = delete;
  ListFont& operator=(const ListFont&) = delete;

  int Width(const std::wstring& text) const {
    SIZE size{};
    ::GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  int Height() const {
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc_, &metrics);
    return metrics.tmHeight;
  }

 private:
  HWND list_;
  HDC dc_;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

// Item 0 stands for the rows and -1 for the box: a font 16 pixels high gives rows of 16 and a box
// of 18.
void PreparePortList(HWND list) {
  // An owner-drawn list is measured before the dialog has set its font:
  // its rows and its box take the font's height as a standard list does.
  const int height = ListFont(list).Height();
  ::SendMessageW(list, CB_SETITEMHEIGHT, 0, height);
  ::SendMessageW(list, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height + kTextMargin);
  DescribePorts(list);
}

void DescribePorts(HWND list) {
  const std::vector<serial::SerialDevice> devices = serial::DiscoverSerialDevices();
  // Read before the loop, as deleting the selected row loses the selection.
  const LRESULT selected = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
  const ListFont font(list);
  int widest = 0;
  bool changed = false;
  for (int index = 0; index < ui::kPortCount; ++index) {
    const int number = index + 1;
    const std::wstring text = os::WideFromUtf8(
        serial::ListTextOfResolution(number, serial::ResolveComPort(number, devices)));
    // Deleting and inserting at the same index leaves the other rows in their places. Rows that
    // already match are not touched.
    if (text != EntryText(list, index)) {
      ::SendMessageW(list, CB_DELETESTRING, index, 0);
      ::SendMessageW(list, CB_INSERTSTRING, index, reinterpret_cast<LPARAM>(text.c_str()));
      changed = true;
    }
    widest = std::max(widest, font.Width(text));
  }
  // Replacing the selected entry clears the selection.
  if (changed && selected != CB_ERR) ::SendMessageW(list, CB_SETCURSEL, selected, 0);
  RECT box{};
  ::GetWindowRect(list, &box);
  // A widest text of 180, a scroll bar of 17 and edges of 2 need 180 + 4 + 17 + 4 = 205 pixels; a
  // box wider than that sets the width instead.
  const int room = widest + 2 * kTextMargin + ::GetSystemMetrics(SM_CXVSCROLL) +
                   2 * ::GetSystemMetrics(SM_CXEDGE);
  ::SendMessageW(list, CB_SETDROPPEDWIDTH, std::max<int>(room, box.right - box.left), 0);
}

void DrawPortItem(const DRAWITEMSTRUCT& item) {
  RECT area = item.rcItem;
  if (item.itemID == static_cast<UINT>(-1)) {  // nothing chosen
    if ((item.itemState & ODS_FOCUS) != 0) ::DrawFocusRect(item.hDC, &area);
    return;
  }
  const bool inBox = (item.itemState & ODS_COMBOBOXEDIT) != 0;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // The stored text may carry a device description, which the box is not to show.
  const std::wstring text = inBox ? os::WideFromUtf8(ui::PortEntry(static_cast<int>(item.itemID)))
                                  : EntryText(item.hwndItem, static_cast<int>(item.itemID));
  // The device context is lent by the control, so both old colours are kept and put back after
  // drawing.
  const COLORREF oldBack =
      ::SetBkColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const COLORREF oldText = ::SetTextColor(item.hDC, ::GetSysColor(disabled   ? COLOR_GRAYTEXT
                                                                  : selected ? COLOR_HIGHLIGHTTEXT
                                                                             : COLOR_WINDOWTEXT));
  ::ExtTextOutW(item.hDC, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
  // Only the text is indented; the background and the focus rectangle take the full area.
  RECT textArea = area;
  textArea.left += kTextMargin;
  ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &textArea,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  ::SetTextColor(item.hDC, oldText);
  ::SetBkColor(item.hDC, oldBack);
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    ::DrawFocusRect(item.hDC, &area);
  }
}

}  // namespace k4950::win32
