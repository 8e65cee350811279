#include "cli/file_names.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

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

namespace fs = std::filesystem;

// Where a backup name leads once every link on the way is followed: a link
// to a backup not yet made leads where the upload will write.
fs::path Resolved(fs::path name) {
  std::error_code unresolved;
  for (int links = 0; links < 40 && fs::is_symlink(name, unresolved); ++links) {
    const fs::path target = fs::read_symlink(name, unresolved);
    if (unresolved) break;
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  const fs::path path = fs::weakly_canonical(name, unresolved);
  return unresolved ? name.lexically_normal() : path;
}

// What one existing file shows under any of its names: only files alike in
// all of this can be one file under two names (a hard link). Where the
// system numbers its files (POSIX), the number is part of it.
struct Likeness {
  std::uintmax_t size = 0;
  fs::file_time_type written;
  std::uintmax_t device = 0;
  std::uintmax_t number = 0;
  auto Key() const { return std::tie(size, written, device, number); }
  bool operator<(const Likeness& other) const { return Key() < other.Key(); }
};

std::optional<Likeness> LikenessOf(const fs::path& name) {
  Likeness likeness;
  std::error_code error;
  likeness.size = fs::file_size(name, error);
  if (error) return std::nullopt;
  likeness.written = fs::last_write_time(name, error);
  if (error) return std::nullopt;
#ifndef _WIN32
  struct stat node {};
  if (::stat(name.c_str(), &node) != 0) return std::nullopt;
  likeness.device = static_cast<std::uintmax_t>(node.st_dev);
  likeness.number = static_cast<std::uintmax_t>(node.st_ino);
#endif
  return likeness;
}

}  // namespace

// Two names lead to one file when they are the same name, the same existing
// file (by a hard link, or a symbolic link on the way, which an upload
// follows), or the same place once every link on the way is followed. Each
// name is looked at once, and only existing files alike in size, time and
// (where the system has one) number are compared with each other, so that a run on every COM name
// checks in a moment; the pair named is the first that meets, as one port after another would find
// it.
std::optional<std::string> FindSharedFile(const std::vector<BackupName>& names,
                                          const std::vector<GivenPort>& ports) {
  const std::size_t count = std::min(names.size(), ports.size());
  std::vector<fs::path> normal;
  std::map<fs::path, std::size_t> byName;   // the first port of each name
  std::map<fs::path, std::size_t> byPlace;  // ... of each place the names lead to
  std::map<Likeness, std::vector<std::size_t>> existing;
  for (std::size_t i = 0; i < count; ++i) {
    normal.push_back(os::PathFromUtf8(names[i].file).lexically_normal());
    std::size_t sameName = count, sameFile = count;  // the first earlier port, if any
    if (const auto found = byName.find(normal[i]); found != byName.end()) sameName = found->second;
    byName.emplace(normal[i], i);
    const fs::path place = Resolved(normal[i]);
    if (const auto found = byPlace.find(place); found != byPlace.end()) sameFile = found->second;
    byPlace.emplace(place, i);
    if (const auto likeness = LikenessOf(normal[i])) {
      std::vector<std::size_t>& alike = existing[*likeness];
      for (const std::size_t j : alike) {
        std::error_code error;
        if (j < sameFile && fs::equivalent(normal[j], normal[i], error) && !error) {
          sameFile = j;
          break;
        }
      }
      alike.push_back(i);
    }
    const std::size_t j = std::min(sameName, sameFile);
    if (j == count) continue;
    if (j == sameName) {
      return ports[j].label + " and " + ports[i].label + " would share the file " + names[i].file +
             ": give each port a name of its own with {port} or {n}";
    }
    return ports[j].label + " and " + ports[i].label + " would write one file under two " +
           "names, " + names[j].file + " and " + names[i].file +
           ": give each port a file of its own";
  }
  return std::nullopt;
}

}  // namespace k4950::cli
