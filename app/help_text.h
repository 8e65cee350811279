// The program's help: how to put the instrument in its backup mode and what
// each control of the dialog does. The program has no help file; F1 shows
// this text instead. No toolkit in it, so that every front end can show it.
#pragma once

#include <string>
#include <string_view>

namespace k4950::app {

inline constexpr std::string_view kHelpCaption = "K4950 PC Config Help";

// The help as plain text: paragraphs separated by blank lines.
std::string HelpText();

}  // namespace k4950::app
