#include "cli/file_names.h"

#include <filesystem>
#include <mutex>

#include "cli/port_set.h"
#include "os/path_text.h"

namespace k4950::cli {

std::string DateField(std::time_t when) {
  // std::localtime shares one result between threads; the run takes its
  // date once, but a lock keeps that true of any caller.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  char text[32] = "";
  if (const std::tm* local = std::localtime(&when)) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%S", local);
  }
  return text;
}

std::optional<FileNamePattern> FileNamePattern::Parse(std::string_view text, std::string& problem) {
  FileNamePattern pattern;
  std::string literal;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    literal += text.substr(0, open);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) {
      problem = "--file has a '{' without its '}': the placeholders are {port}, {date} and {n}";
      return std::nullopt;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    Field field = Field::Port;
    if (name == "port") {
      field = Field::Port;
    } else if (name == "date") {
      field = Field::Date;
    } else if (name == "n") {
      field = Field::N;
    } else {
      problem = "--file has the unknown placeholder {" + std::string(name) +
                "}: the placeholders are {port}, {date} and {n}";
      return std::nullopt;
    }
    if (!literal.empty()) pattern.pieces_.push_back(Piece{std::move(literal), std::nullopt});
    literal.clear();
    pattern.pieces_.push_back(Piece{{}, field});
    text.remove_prefix(close + 1);
  }
  if (!literal.empty()) pattern.pieces_.push_back(Piece{std::move(literal), std::nullopt});
  return pattern;
}

bool FileNamePattern::Has(Field field) const {
  for (const Piece& piece : pieces_) {
    if (piece.field == field) return true;
  }
  return false;
}

bool FileNamePattern::HasAny() const {
  for (const Piece& piece : pieces_) {
    if (piece.field) return true;
  }
  return false;
}

std::string FileNamePattern::Expand(const NameFields& fields) const {
  std::string name;
  for (const Piece& piece : pieces_) {
    if (!piece.field) {
      name += piece.text;
      continue;
    }
    switch (*piece.field) {
      case Field::Port:
        name += fields.port;
        break;
      case Field::Date:
        name += fields.date;
        break;
      case Field::N:
        name += std::to_string(fields.n);
        break;
    }
  }
  return name;
}

std::vector<BackupName> PortBackupNames(const FileNamePattern& pattern,
                                        const std::vector<GivenPort>& ports,
                                        const std::string& date) {
  std::vector<BackupName> names;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    names.push_back(ResolveBackupName(pattern.Expand({ports[i].fileField, date, i + 1})));
  }
  return names;
}

namespace {

// Whether two backup names lead to one file: the same existing file (by a
// hard link, or a symbolic link on the way, which an upload follows), or
// the same place once every link on the way is followed.
bool SameFileOnDisk(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  // A link to a backup not yet made leads where the upload will write.
  const auto resolved = [](std::filesystem::path name) {
    std::error_code unresolved;
    for (int links = 0; links < 40 && std::filesystem::is_symlink(name, unresolved); ++links) {
      const std::filesystem::path target = std::filesystem::read_symlink(name, unresolved);
      if (unresolved) break;
      name = target.is_absolute() ? target : name.parent_path() / target;
    }
    const std::filesystem::path path = std::filesystem::weakly_canonical(name, unresolved);
    return unresolved ? name.lexically_normal() : path;
  };
  return resolved(a) == resolved(b);
}

}  // namespace

std::optional<std::string> FindSharedFile(const std::vector<BackupName>& names,
                                          const std::vector<GivenPort>& ports) {
  std::vector<std::filesystem::path> normal;
  for (std::size_t i = 0; i < names.size() && i < ports.size(); ++i) {
    normal.push_back(os::PathFromUtf8(names[i].file).lexically_normal());
    for (std::size_t j = 0; j < i; ++j) {
      if (normal[j] == normal[i]) {
        return ports[j].label + " and " + ports[i].label + " would share the file " +
               names[i].file + ": give each port a name of its own with {port} or {n}";
      }
      if (SameFileOnDisk(normal[j], normal[i])) {
        return ports[j].label + " and " + ports[i].label + " would write one file under two " +
               "names, " + names[j].file + " and " + names[i].file +
               ": give each port a file of its own";
      }
    }
  }
  return std::nullopt;
}

}  // namespace k4950::cli
