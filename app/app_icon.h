// The program's images, from the Qt resources built into the program.
#pragma once

#include <QIcon>
#include <QPixmap>

// IDR_MAINFRAME: the crossed spanner and hammer, 32 x 32 in 16 colours, with
// the same drawing at 16, 48, 64, 128 and 256 pixels for the desktop.
QIcon MainFrameIcon();

// IDB_ABOUT: the maker's 88 x 35 logo shown in the About box.
QPixmap AboutBitmap();
