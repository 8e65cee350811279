#include "res/string_table.h"

#include "res/resource.h"

namespace k4950 {

namespace {

struct Entry {
  unsigned id;
  std::string_view text;
};

// Keep in step with STRINGTABLE in k4950.rc.
constexpr Entry kStrings[] = {
    {IDS_ABOUTBOX, "&About K4950 PC Config..."},
    {IDS_DOWNLOAD_COMPLETE, "Download Complete"},
    {IDS_UPLOAD_COMPLETE, "Upload Complete"},
    {IDS_FILE_OPEN_FAILED, "File Could Not Be Opened!\nPlease verify filename is correct."},
    {IDS_SERIAL_WRITE_ERROR, "Serial Output Write Error"},
    {IDS_SERIAL_READ_ERROR, "Serial Input Read Error"},
    {IDS_GETCOMMSTATE_ERROR, "Error in GetCommState"},
    {IDS_SETCOMMSTATE_ERROR, "Error in SetCommState"},
    {IDS_PORT_OPEN_FAILED, "Unable to open Comm Port"},
    {IDS_TIMEOUT,
     "Timeout expired!\nPlease ensure that the configuration cable is\ncorrectly fitted and that "
     "the correct COM port \nhas been selected."},
    {IDS_NEED_DIRECTORY, "Please specify a destination directory"},
    {IDS_NOT_A_BACKUP,
     "File is not a complete configuration backup.\nPlease verify filename is correct."},
};

}  // namespace

std::string_view LoadString(unsigned id) {
  for (const Entry& entry : kStrings) {
    if (entry.id == id) return entry.text;
  }
  return {};
}

}  // namespace k4950
