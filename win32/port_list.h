// The dialog's port list on native windows: a drop-down list of the 256
// entries COM1 to COM256 whose opened list says, beside each name, what it
// designates ("COM3 USB Serial Port"), read afresh each time it opens, while
// the box shows the plain name, as the Qt dialog's list does. The entries'
// strings are the list's texts, so that a screen reader says what the list
// shows; the box is drawn by the dialog (CBS_OWNERDRAWFIXED |
// CBS_HASSTRINGS in the template).
#pragma once

#include "win32/win32_api.h"

namespace k4950::win32 {

// Sizes the rows and the box of the list, which holds its entries, to the
// control's font, and names the entries by what they designate now.
void PreparePortList(HWND list);

// Names the entries by what they designate now and widens the opened list
// to its widest text; the selection stays.
void DescribePorts(HWND list);

// WM_DRAWITEM for the list: an entry of the opened list with its text, the
// box with the plain name.
void DrawPortItem(const DRAWITEMSTRUCT& item);

}  // namespace k4950::win32
