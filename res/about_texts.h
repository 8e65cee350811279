// The About box's texts and the version resource's legal entries. Only
// #define lines of string literals, so that the Windows resource script can
// include this header as well as the Qt code.
#ifndef K4950_RES_ABOUT_TEXTS_H
#define K4950_RES_ABOUT_TEXTS_H

#define K4950_MAKER_NAME "Tarn"
#define K4950_ABOUT_CAPTION "About K4950 PC Config"
// Led by the maker's name; shown as it stands, an ampersand included.
#define K4950_ABOUT_PRODUCT_LINE K4950_MAKER_NAME " K4950 PC Config Version 1.1"
#define K4950_ABOUT_RIGHTS_LINE "Copyright (C) 2026"
#define K4950_ABOUT_PART_LINE "Part No. 4950-0117"

// The version resource's LegalCopyright and LegalTrademarks.
#define K4950_LEGAL_COPYRIGHT "Copyright (C) 2026 Tarn Instruments"
#define K4950_LEGAL_TRADEMARKS "K4950 is a trademark of Tarn Instruments"

#endif  // K4950_RES_ABOUT_TEXTS_H
