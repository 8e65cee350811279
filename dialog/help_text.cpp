/*
 * Composes the dialog's help as a list of entries, and as plain text made from that same list, so
 * the two cannot disagree. Most labels come from the constants and captions in dialog_logic, so a
 * control renamed there is renamed here as well.
 */
#include "dialog/help_text.h"

#include "dialog/dialog_logic.h"

namespace k4950::ui {

namespace {

// Where the About item is: in the window's system menu on Windows; on Linux
// the window manager keeps that menu to itself, so the dialog offers the
// item in a menu of its own.
#ifdef _WIN32
constexpr std::string_view kAboutWay =
    "the window's system menu (Alt+Space, or the icon in its title bar): About K4950 PC Config";
#else
constexpr std::string_view kAboutWay =
    "right-click in the window, or press Shift+F10 or the Menu key: About K4950 PC Config "
    "(Return opens it)";
#endif

// Puts nothing between the parts; the callers pass the separators as parts of their own.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

}  // namespace

// The button captions depend on the direction, and the help covers both, so both sets are fetched
// and named in one entry: "File, Save as... / Open file...".
HelpContent Help() {
  const DirectionCaptions up = CaptionsFor(true);
  const DirectionCaptions down = CaptionsFor(false);
  HelpContent help;
  help.backupMode =
      "Before every transfer, put the K4950 in its PC Configuration Backup Mode: in its "
      "Configuration mode (below security level), press the UP and DOWN keys together. The "
      "configuration cable goes between the instrument and a serial port of this computer.";
  // The order here is the order shown. A string view does not turn into a std::string by itself,
  // hence the explicit conversions.
  help.controls = {
      {std::string(kUploadRadioText), "copies the instrument's configuration into the file"},
      {std::string(kDownloadRadioText), "sends the file back into the instrument"},
      {"COM1 to COM256", "the serial port the cable is on; an entry's tooltip names its device"},
      {Join({"File, ", up.browse, " / ", down.browse}),
       "the backup file, by its full name; it always ends in .k4950"},
      {Join({up.start, ", ", down.start}),
       "starts the transfer (Enter too); the instrument has 20 seconds to answer"},
      {std::string(kProgressLabelText), "how far the transfer has gone"},
      {std::string(kStopText), "ends the transfer at once; an upload keeps what had arrived"},
      {"Esc", "ends the program, as closing the window does; during a download it asks first"},
      {"F1", "this help"},
      {"About", std::string(kAboutWay)},
  };
  return help;
}

std::string HelpText() {
  const HelpContent help = Help();
  std::string text = help.backupMode + "\n";
  // The line break comes before each entry: the first one makes the blank line after the opening
  // paragraph, and the text ends without one.
  for (const HelpEntry& entry : help.controls) text += "\n" + entry.control + " - " + entry.does;
  return text;
}

}  // namespace k4950::ui
