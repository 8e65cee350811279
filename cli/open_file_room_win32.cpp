// Windows has no limit on open handles that a run of 256 ports comes near.
#include "cli/open_file_room.h"

namespace k4950::cli {

std::optional<std::string> MakeOpenFileRoom(std::size_t) { return std::nullopt; }

}  // namespace k4950::cli
