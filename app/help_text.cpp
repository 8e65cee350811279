/*
 * Composes the help by appending fixed sentences and, between them, the caption constants and
 * CaptionsFor results of the dialog logic. A caption changed there changes here too, with no
 * wording to keep in step by hand.
 */
#include "app/help_text.h"

#include "ui/dialog_logic.h"

namespace k4950::app {

std::string HelpText() {
  // Captions for both directions are fetched, because the text names the browse and start controls
  // of each.
  const ui::DirectionCaptions up = ui::CaptionsFor(true);
  const ui::DirectionCaptions down = ui::CaptionsFor(false);
  std::string text;
  // Holds text by reference, so each call extends the string that is returned, and the order of
  // the calls is the order of the sentences.
  auto add = [&text](std::string_view part) { text.append(part); };

  add("Before every transfer, put the K4950 in its PC Configuration Backup Mode: at the "
      "instrument's keypad, enter Configuration mode (below security level), then press the UP "
      "and DOWN keys together. Connect the configuration cable between the instrument and a "
      "serial port of this computer.\n\n");

  add(ui::kUploadRadioText);
  add(" copies the instrument's configuration into the backup file. ");
  add(ui::kDownloadRadioText);
  add(" sends a backup file back into the instrument, replacing its configuration.\n\n");

  add("The port list chooses the serial port the cable is on (COM1 to COM256); hold the pointer "
      "over an entry to see which device it stands for.\n\n");

  add("The file box holds the backup file's full name, folder included; the file always ends in "
      ".k4950 (another extension is replaced). ");
  add(up.browse);
  add(" and ");
  add(down.browse);
  add(" choose a file.\n\n");

  add(up.start);
  add(" or ");
  add(down.start);
  add(" (or Enter) starts the transfer. The instrument has 20 seconds to answer; ");
  add(ui::kProgressLabelText);
  add(" shows how far the transfer has gone. ");
  add(ui::kStopText);
  add(" ends a transfer at once; an upload keeps what had arrived.\n\n");

  // The last paragraph ends without the blank line that separates the others.
  add("Esc or closing the window ends the program. F1 shows this help.");
  return text;
}

}  // namespace k4950::app
