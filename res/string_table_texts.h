// The string table: each entry's identifier and text, in table order. The
// resource script's STRINGTABLE and the portable table (string_table.cpp)
// both expand K4950_STRING_TABLE with an ENTRY(id, text) macro of their own,
// so that every text is written here and only here. The resource compiler
// reads this header as well, so it holds nothing but #define lines whose
// expansions are identifiers and string literals.
#ifndef K4950_RES_STRING_TABLE_TEXTS_H
#define K4950_RES_STRING_TABLE_TEXTS_H

#include "res/resource.h"

#define K4950_STRING_TABLE(ENTRY)                                     \
  ENTRY(IDS_ABOUTBOX, "&About K4950 PC Config...")                    \
  ENTRY(IDS_DOWNLOAD_COMPLETE, "Download Complete")                   \
  ENTRY(IDS_UPLOAD_COMPLETE, "Upload Complete")                       \
  ENTRY(IDS_FILE_OPEN_FAILED,                                         \
        "File Could Not Be Opened!\n"                                 \
        "Please verify filename is correct.")                         \
  ENTRY(IDS_SERIAL_WRITE_ERROR, "Serial Output Write Error")          \
  ENTRY(IDS_SERIAL_READ_ERROR, "Serial Input Read Error")             \
  ENTRY(IDS_GETCOMMSTATE_ERROR, "Error in GetCommState")              \
  ENTRY(IDS_SETCOMMSTATE_ERROR, "Error in SetCommState")              \
  ENTRY(IDS_PORT_OPEN_FAILED, "Unable to open Comm Port")             \
  ENTRY(IDS_TIMEOUT,                                                  \
        "Timeout expired!\n"                                          \
        "Please ensure that the configuration cable is\n"             \
        "correctly fitted and that the correct COM port \n"           \
        "has been selected.")                                         \
  ENTRY(IDS_NEED_DIRECTORY, "Please specify a destination directory") \
  ENTRY(IDS_NOT_A_BACKUP,                                             \
        "File is not a complete configuration backup.\n"              \
        "Please verify filename is correct.")

#endif  // K4950_RES_STRING_TABLE_TEXTS_H
