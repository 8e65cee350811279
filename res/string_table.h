// The program's string table (language 0x0409). Every message a transfer
// shows, and the About item's text, come from here by identifier.
#pragma once

#include <string_view>

namespace k4950 {

// The text of string `id`, or an empty view when the table has no such entry.
std::string_view LoadString(unsigned id);

}  // namespace k4950
