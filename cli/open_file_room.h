// Room for the files a run keeps open: each port holds its device, a wake-up
// descriptor, its backup's folder and its temporary, and briefly a few more
// while it opens them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace k4950::cli {

// What one port of a run may hold open at once, and the run itself.
inline constexpr std::size_t kOpenFilesPerPort = 8;
inline constexpr std::size_t kOpenFilesOfTheRun = 32;

// Makes room for a run on `ports` ports: raises the soft limit on open
// files towards the hard one where it is too low. Nothing when the run
// fits, else why it does not, for a refusal before any port is opened.
std::optional<std::string> MakeOpenFileRoom(std::size_t ports);

}  // namespace k4950::cli
