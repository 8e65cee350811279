/*
 * Builds the command line's help texts and its no-port advice by laying shared literals end to end
 * with fragments that differ between platforms. Each platform has a constant table of fragments,
 * WordsOf picks the table, and the three public functions append its fields at fixed places in the
 * shared text. Nothing is inserted between the pieces, so every blank, line break and closing
 * punctuation mark at a join has to come from one side or the other, in the same way for both
 * tables. No state is kept and nothing is printed: each call returns a new string.
 */
#include "cli/usage_text.h"

#include <string_view>

namespace k4950::cli {

namespace {

// What the two systems say differently; the rest of each text is shared.
struct PlatformWords {
  // Completes a line already begun; the shared text that follows starts with the line break, so
  // the fragment has none.
  std::string_view portsSynopsis;  // what `ports` lists, in the synopsis
  // The bare path alone: the comma after it and the line break are in the shared text.
  std::string_view deviceExample;  // a device path that --port takes
  // Whole lines, the last one ended too: the shared text adds one more line break, which makes the
  // blank line before "Several ports".
  std::string_view stopping;       // what stops a transfer, and what does not
  // Without a full stop, which the shared text adds.
  std::string_view stoppedBy;      // the same, after "130 stopped by "
  // Whole lines, the last one ended too, so that the next line break leaves a blank line before
  // the options.
  std::string_view portsListed;    // what `ports` lists, in its help
  // Goes on from "... seated at both ends, and", hence the small letter at its start. It ends with
  // a full stop but no line break, because another sentence follows on the same line.
  std::string_view driverAdvice;   // how to see that the adapter has a driver
  // In parentheses and without a line break at its end, as ", 2 usage," follows directly.
  std::string_view couldNotRun;    // status 1, after "1 could not run "
};

// The entries are matched to the fields by position, and all are string views: two in the wrong
// order would still compile and put the wrong words into the help. Commas matter as much.
// Neighbouring literals without one merge into a single entry, so a lost comma moves every later
// entry up a field and leaves the last field empty.
constexpr PlatformWords kPosixWords = {
    "list the COM names that resolve, with devices",
    "/dev/ttyUSB0",
    "Ctrl-C, SIGTERM and SIGHUP (the terminal closed) stop a transfer: the port\n"
    "is released and the file kept as a Stop leaves it. A signal ignored at the\n"
    "start (nohup) stays ignored. Progress that cannot be written (a closed\n"
    "pipe) never ends a transfer.\n",
    "Ctrl-C, SIGTERM or SIGHUP",
    "Lists COM1 to COM256 as they resolve on this machine: the device, its stable\n"
    "name under /dev/serial/by-id, and for a USB adapter its maker, product,\n"
    "vid:pid and serial number; then the serial devices left out (the system\n"
    "console, ttyS nodes with no UART behind them) and the links not followed.\n",
    "that the system has a driver for it: right after plugging it in, `dmesg`\n"
    "(or `journalctl -k`) should say what it attached, for example \"FTDI USB\n"
    "Serial Device converter now attached to ttyUSB0\".",
    "(no thread could be started: ulimit -u; too few open files\n"
    "for the ports: ulimit -n)",
};

// Windows names every port COMn itself, has no signals, and shows its
// adapters in Device Manager.
constexpr PlatformWords kWindowsWords = {
    "list the COM ports present, with their names",
    "\\\\.\\COM3",
    "Ctrl-C and Ctrl-Break stop a transfer: the port is released and the file\n"
    "kept as a Stop leaves it. Progress that cannot be written (a closed pipe)\n"
    "never ends a transfer.\n",
    "Ctrl-C or Ctrl-Break",
    "Lists the COM ports that Windows has, COM1 to COM256: the device, the name\n"
    "Device Manager gives it (or the system's own name for it), and for a USB\n"
    "adapter its maker, product, vid:pid and serial number.\n",
    "that Windows has a driver for it: Device Manager shows it under \"Ports (COM\n"
    "& LPT)\" with its number, for example \"USB Serial Port (COM3)\"; one marked\n"
    "with a warning sign there has no working driver.",
    "(no thread could be started)",
};

// Any value other than Windows gets the POSIX words. The tables are constants that last as long as
// the program, so the reference stays valid after the call.
const PlatformWords& WordsOf(Platform platform) {
  return platform == Platform::Windows ? kWindowsWords : kPosixWords;
}

}  // namespace

// Takes five of the table's fields, in the order synopsis, device, stopping, status 1 and status
// 130; the other two belong to the functions below. Figures such as the default of 20 seconds and
// the limit of 1 MiB are written out in the literals, so they do not follow a change made in the
// code they describe.
std::string MainUsage(Platform platform) {
  const PlatformWords& words = WordsOf(platform);
  std::string text =
      "Usage:\n"
      "  k4950 upload   -p PORT [-p PORT]... -f FILE [options]\n"
      "  k4950 download -p PORT [-p PORT]... -f FILE [options]\n"
      "  k4950 verify   -p PORT [-p PORT]... -f FILE [options]\n"
      "  k4950 info [--json] FILE...\n"
      "  k4950 compare [--json] A B\n"
      "  k4950 ports [--json] [--watch]   ";
  text += words.portsSynopsis;
  text +=
      "\n"
      "  k4950 --help | --version\n"
      "\n"
      "upload reads the instrument's configuration into FILE (a .k4950 backup);\n"
      "download sends FILE back; verify reads the configuration into memory only\n"
      "and compares it with FILE, printing \"identical\" or \"differs: first at byte\n"
      "N, K bytes differ, sizes A and B\" (A the instrument's, B the file's). The\n"
      "instrument must be in its PC Configuration Backup Mode.\n"
      "info shows each FILE's size, whether it is a whole backup (and if not, why)\n"
      "and its SHA-256; compare says whether A and B are identical, and if not,\n"
      "where, with a hex view. Neither needs an instrument.\n"
      "\n"
      "Options of upload, download and verify:\n"
      "  -p, --port PORT          COMn, COMn: or a device path such as ";
  // Reads "such as /dev/ttyUSB0," on POSIX and "such as \\.\COM3," on Windows, where the table's
  // literal doubles each backslash.
  text += words.deviceExample;
  text +=
      ",\n"
      "                           or a serial server on the network:\n"
      "                           rfc2217://HOST:PORT or socket://HOST:PORT (raw\n"
      "                           TCP), with no authentication or encryption (use a\n"
      "                           trusted network or ssh -L); once for each port of\n"
      "                           a run on several\n"
      "      --ports COMa-COMb    the ports COMa to COMb, with those of -p in the\n"
      "                           order given (no port twice)\n"
      "  -f, --file FILE          the backup; a relative name is taken in the current\n"
      "                           directory, and .k4950 is added or takes the place of\n"
      "                           another extension (the name used is then shown)\n"
      "      --sync-timeout SECONDS\n"
      "                           give up synchronising after SECONDS (default 20)\n"
      "      --data-timeout SECONDS\n"
      "                           give up once no data has come (upload, verify) or\n"
      "                           the line has taken none (download) for SECONDS, as\n"
      "                           a read or write failure (status 6); without it the\n"
      "                           transfer waits until stopped, and after 10 s without\n"
      "                           data a terminal says so\n"
      "      --json               the summary of the run as JSON on standard output\n"
      "  -q, --quiet              no reminder, no progress: only the result and errors\n"
      "  -v, --verbose            a timestamped trace on standard error for support:\n"
      "                           the device and why, the line settings, each probe\n"
      "                           and echo, the phases, byte counts, system errors\n"
      "  -h, --help               show this text\n"
      "  -V, --version            show the version\n"
      "SECONDS is a number from 0.001 to 86400. A value follows its option as\n"
      "'--port COM1', '--port=COM1', '-p COM1' or '-pCOM1'. On success standard\n"
      "output has the completion text, then the file and its size in bytes.\n"
      "\n";
  text += words.stopping;
  text +=
      "\n"
      "Several ports: one transfer each, all at once. An upload's FILE must hold\n"
      "{port} or {n}, so that each port has a file of its own: {port} is the COM\n"
      "name or the device's base name, {n} the port's place from 1, {date} the\n"
      "local date and time of the run (2026-12-18T153000). A download (a verify)\n"
      "sends (compares with) its one FILE, read once, on every port; with {port}\n"
      "or {n}, each port its own. A terminal has a line per port; otherwise each\n"
      "event is a line that begins with its port. A summary follows on standard\n"
      "output (port, device, result, bytes, seconds, file). The run's status is 0\n"
      "when every port completed (verify: identical), otherwise the highest among\n"
      "them.\n"
      "\n"
      "Exit status: 0 complete (verify, compare: identical; info: every FILE whole),\n"
      "1 could not run ";
  // On Windows the line becomes "1 could not run (no thread could be started), 2 usage,"; the
  // POSIX words are longer and bring a line break of their own inside the parentheses.
  text += words.couldNotRun;
  text +=
      ", 2 usage,\n"
      "3 synchronisation time-out, 4 port could not be opened or configured,\n"
      "5 file name or file refused (info: a FILE not whole or not readable),\n"
      "6 serial or file read/write failed, 7 differs (verify, compare),\n"
      "130 stopped by ";
  text += words.stoppedBy;
  text +=
      ".\n"
      "\n"
      "An upload replaces FILE only once the whole configuration is on disk. If it\n"
      "ends early, FILE is unchanged and what arrived is kept in FILE.partial. It\n"
      "stores at most 1 MiB, the most a backup holds: past that without the end\n"
      "marker it ends as a read failure (status 6).\n";
  return text;
}

// Only the description in the middle depends on the platform; the options are the same on both.
// The text ends with a line break, as the main help does.
std::string PortsUsage(Platform platform) {
  std::string text =
      "Usage: k4950 ports [--json] [--watch]\n"
      "\n";
  text += WordsOf(platform).portsListed;
  text +=
      "\n"
      "  --json    one JSON object for scripts (with --watch: one object per line)\n"
      "  --watch   report ports as they appear and disappear until Ctrl-C: unplug\n"
      "            and replug the cable to see which port is yours\n";
  return text;
}

std::string NoPortsAdvice(Platform platform) {
  std::string text =
      "no serial ports found\n"
      "Check that the adapter is plugged in and its cable seated at both ends, and\n";
  // Continues the sentence that the literal above leaves open after "and".
  text += WordsOf(platform).driverAdvice;
  // The blank at the start separates this sentence from the full stop that ends the driver advice.
  text += " `k4950 ports --watch`\nshows a port as it appears.\n";
  return text;
}

}  // namespace k4950::cli
