// The program's help: how to put the instrument in its backup mode and what
// each control of the dialog does. The program has no help file; F1 shows
// this text instead. No toolkit in it, so that every front end can show it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace k4950::ui {

inline constexpr std::string_view kHelpCaption = "K4950 PC Config Help";

struct HelpEntry {
  std::string control;  // as the dialog labels it
  std::string does;
};

struct HelpContent {
  std::string backupMode;  // what to do at the instrument first
  std::vector<HelpEntry> controls;
};

HelpContent Help();

// The same as plain text: the first paragraph, a blank line, then one line
// per control ("control - what it does").
std::string HelpText();

}  // namespace k4950::ui
