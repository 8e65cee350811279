/*
 * Works out the captions, port names and paths that the dialog shows, as plain values computed
 * afresh on each call from the arguments, the platform and, on POSIX, HOME.
 */
#include "dialog/dialog_logic.h"

#include <cstdlib>

namespace k4950::ui {

DirectionCaptions CaptionsFor(bool upload) {
  if (upload) return {K4950_IDOK_TEXT, "Save as..."};
  return {"Download File", "Open file..."};
}

// The list counts from 0 and the ports from 1: index 255 gives "COM256". The index is not checked
// against kPortCount.
std::string PortEntry(int index) { return "COM" + std::to_string(index + 1); }

std::string PortNameForEntry(std::string_view entry) { return std::string(entry) + ":"; }

#ifndef _WIN32
namespace {

// Trailing slashes are cut, so "/home/user/" gives "/home/user"; an unset, empty or relative HOME
// gives "/".
std::string Home() {
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr ? home : "";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder.front() != '/') return "/";
  return folder;
}

}  // namespace
#endif

std::string DefaultFileName() {
#ifdef _WIN32
  return "C:\\config.k4950";
#else
  const std::string home = Home();
  // The root is left out because its slash would double the one that follows: "/" gives
  // "/config.k4950".
  return (home == "/" ? "" : home) + "/config.k4950";
#endif
}

std::string ProgramName(std::string_view executablePath, PathStyle style) {
  const std::string_view separators = style == PathStyle::Windows ? "\\/" : "/";
  const std::size_t slash = executablePath.find_last_of(separators);
  std::string_view name =
      slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string ChooserStartFolder() {
#ifdef _WIN32
  return "c:\\";
#else
  return Home();
#endif
}

}  // namespace k4950::ui
