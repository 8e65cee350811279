// The backup file's name on the command line for a run on several ports:
// one name for each port, made from a pattern with placeholders:
//   {port}  the port: "COM3", or the device's base name for a path ("ttyUSB0"),
//           or HOST-PORT for a serial server on the network ("pi.local-4001")
//   {date}  the local date and time the run began, "2026-12-18T153000" (no
//           colons, which Windows refuses in a name): one value for the run
//   {n}     the port's place among the ports given, from 1
// Any other "{...}" is refused, so that a mistyped placeholder never becomes
// part of a file name.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/port_set.h"
#include "cli/transfer_common.h"

namespace k4950::cli {

// {date} for the local time `when`.
std::string DateField(std::time_t when);

struct NameFields {
  std::string port;
  std::string date;
  std::size_t n = 0;
};

class FileNamePattern {
 public:
  enum class Field { Port, Date, N };

  // Nothing, with `problem` set to say why, for a placeholder it does not
  // know or a '{' without its '}'.
  static std::optional<FileNamePattern> Parse(std::string_view text, std::string& problem);

  bool Has(Field field) const;
  bool HasAny() const;
  std::string Expand(const NameFields& fields) const;

 private:
  struct Piece {
    std::string text;            // literal text, when there is no field
    std::optional<Field> field;  // a placeholder
  };
  std::vector<Piece> pieces_;
};

// Each port's backup, resolved: `pattern` expanded for the port at that
// place among `ports`.
std::vector<BackupName> PortBackupNames(const FileNamePattern& pattern,
                                        const std::vector<GivenPort>& ports,
                                        const std::string& date);

// Why two ports' uploads would write one file ("COM1 and COM2 would share the
// file ..."), or nothing: each upload must own its file.
std::optional<std::string> FindSharedFile(const std::vector<BackupName>& names,
                                          const std::vector<GivenPort>& ports);

}  // namespace k4950::cli
