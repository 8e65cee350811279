#include "cli/inspect_commands.h"

#include <array>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "backup/backup_file.h"
#include "cli/json_text.h"
#include "cli/output_queue.h"
#include "os/display_name.h"
#include "os/program_text.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "transfer/backup_compare.h"
#include "transfer/file_rules.h"
#include "transfer/sha256.h"
#include "transfer/whole_backup.h"

namespace k4950::cli {

namespace {

// The most `compare` and `verify` hold in memory of a file: far beyond any
// backup, and a clear refusal where a file is something else entirely.
constexpr std::size_t kLargestCompared = 64 * kLargestBackup;

constexpr std::size_t kChunk = 64 * 1024;

constexpr std::string_view kInfoUsage =
    "Usage: k4950 info [--json] FILE...\n"
    "\n"
    "For each FILE: its size, whether it is a whole backup as a download requires\n"
    "(and if not, why), and its SHA-256. Exit status 0 when every FILE is a whole\n"
    "backup, 5 otherwise. FILE is taken as it is named: no .k4950 is added.\n"
    "--json prints one JSON document instead (see k4950(1)).\n";

constexpr std::string_view kCompareUsage =
    "Usage: k4950 compare [--json] A B\n"
    "\n"
    "Prints \"identical\" (exit status 0), or\n"
    "\"differs: first at byte N, K bytes differ, sizes A and B\" with the rows\n"
    "around byte N of both files in hexadecimal and text, each differing byte\n"
    "marked (exit status 7). Bytes count from 0. Exit status 5 when a file\n"
    "cannot be read. A and B are taken as they are named: no .k4950 is added.\n"
    "--json prints one JSON document instead (see k4950(1)).\n";

// Reads `name` as a download opens it (read-only; only a regular file), a
// chunk at a time, handing each to `take`. False, with the reason, when it
// cannot be opened or read.
// With `largest`, a file larger than that is refused before anything of it
// is read, and `tooLarge` says so.
bool ReadChunks(const std::string& name,
                const std::function<void(std::span<const std::uint8_t>)>& take, os::OsError& error,
                std::optional<std::uint64_t> largest = std::nullopt, bool* tooLarge = nullptr) {
  const auto files = backup::MakeSystemFileSystem();
  const std::unique_ptr<backup::BackupFile> file = files->OpenForDownload(name, error);
  if (!file) return false;
  // Refused by its size first; one that grows while it is read, once it has.
  const auto refuse = [&] {
    if (tooLarge) *tooLarge = true;
    return true;
  };
  if (largest) {
    const std::optional<std::uint64_t> size = file->Size();
    if (size && *size > *largest) return refuse();
  }
  std::vector<std::uint8_t> chunk(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    std::size_t count = 0;
    if (!file->ReadBytes(chunk.data(), chunk.size(), count)) {
      error = file->LastError();
      return false;
    }
    total += count;
    if (largest && total > *largest) return refuse();
    take(std::span(chunk).first(count));
    if (count < chunk.size()) return true;  // the end of the file
  }
}

// The whole of `name`, up to kLargestCompared bytes; nullopt, with the reason
// on standard error (after `prefix`), when it cannot be had.
std::optional<std::vector<std::uint8_t>> ReadWhole(const std::string& name,
                                                   const std::string& prefix) {
  std::vector<std::uint8_t> bytes;
  bool tooLarge = false;
  os::OsError error;
  const bool read = ReadChunks(
      name,
      [&](std::span<const std::uint8_t> chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      },
      error, kLargestCompared, &tooLarge);
  if (!read) {
    Emit(stderr, OutputKind::Message,
         prefix + std::string(LoadString(IDS_FILE_OPEN_FAILED)) + "\n" + error.text + "\n");
    return std::nullopt;
  }
  if (tooLarge) {
    Emit(stderr, OutputKind::Message,
         prefix + "The file holds more than " + std::to_string(kLargestCompared) +
             " bytes, too many to compare.\n");
    return std::nullopt;
  }
  return bytes;
}

int InspectUsage(const std::string& command, bool json, const std::string& problem) {
  const int status = Usage(problem);
  if (json) {
    os::WriteText(stdout, "{\"schema\": " + std::to_string(kJsonSchema) + ", \"command\": " +
                              JsonString(command) + ", \"status\": " + std::to_string(status) +
                              ", \"error\": " + JsonString(problem) + "}\n");
    std::fflush(stdout);
  }
  return status;
}

// The words of a command that takes only file names: "--" ends the options,
// --help shows `usage`. Nullopt with the exit status in `status` when the
// command is done (help, or a usage error).
// With --json, a usage error is also a JSON document of `command`.
std::optional<std::vector<std::string>> FileArguments(int argc, char** argv, std::string_view usage,
                                                      int& status, bool& json) {
  std::vector<std::string> names;
  json = false;
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    json = json || std::string_view(argv[i]) == "--json";
  }
  const std::string command = argv[0];
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (options && word == "--") {
      options = false;
    } else if (options && word == "--json") {
      continue;
    } else if (options && (word == "--help" || word == "-h")) {
      os::WriteText(stdout, usage);
      status = kExitComplete;
      return std::nullopt;
    } else if (options && word.size() > 1 && word[0] == '-') {
      status =
          InspectUsage(command, json, "unknown option '" + word.substr(0, word.find('=')) + "'");
      return std::nullopt;
    } else {
      names.push_back(word);
    }
  }
  return names;
}

// One file of `info`: false when it is not a whole backup or cannot be read.
// With `json`, its object is added there instead of the text printed.
bool Describe(const std::string& name, std::string* json) {
  Sha256 hash;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> kept;  // for the backup rule, while it may be one
  bool tooLarge = false;
  os::OsError error;
  const bool read = ReadChunks(
      name,
      [&](std::span<const std::uint8_t> chunk) {
        hash.Update(chunk);
        size += chunk.size();
        if (tooLarge) return;
        kept.insert(kept.end(), chunk.begin(), chunk.end());
        if (kept.size() > kLargestBackup) {
          tooLarge = true;
          kept = {};
        }
      },
      error);
  if (!read) {
    os::Print(stderr, "%s: %s\n%s\n", os::DisplayName(name).c_str(),
              LoadString(IDS_FILE_OPEN_FAILED).data(), error.text.c_str());
    if (json) {
      *json += "{\"file\": " + JsonString(name) +
               ", \"size\": null, \"sha256\": null, \"whole\": null, \"why\": null, \"error\": " +
               JsonString(std::string(LoadString(IDS_FILE_OPEN_FAILED)) + "\n" + error.text) + "}";
    }
    return false;
  }
  const std::optional<std::string> why = tooLarge ? TooLargeForABackup() : WhyNotABackup(kept);
  if (json) {
    *json += "{\"file\": " + JsonString(name) + ", \"size\": " + std::to_string(size) +
             ", \"sha256\": " + JsonString(HexDigest(hash.Finish())) +
             ", \"whole\": " + (why ? "false" : "true") +
             ", \"why\": " + (why ? JsonString(*why) : "null") + ", \"error\": null}";
    return !why;
  }
  os::Print(stdout, "%s\n  size:    %llu %s\n  backup:  %s\n  SHA-256: %s\n",
            os::DisplayName(name).c_str(), static_cast<unsigned long long>(size),
            size == 1 ? "byte" : "bytes", why ? ("not whole: " + *why).c_str() : "whole",
            HexDigest(hash.Finish()).c_str());
  std::fflush(stdout);
  return !why;
}

// The first line of a string-table message.
std::string FirstLine(unsigned id) {
  const std::string_view text = LoadString(id);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

int InfoMain(int argc, char** argv) {
  int status = kExitComplete;
  bool json = false;
  const auto names = FileArguments(argc, argv, kInfoUsage, status, json);
  if (!names) return status;
  if (names->empty()) return InspectUsage("info", json, "info needs a FILE");
  bool allWhole = true;
  std::string files;
  for (const std::string& name : *names) {
    if (json && !files.empty()) files += ",\n    ";
    allWhole = Describe(name, json ? &files : nullptr) && allWhole;
  }
  status = allWhole ? kExitComplete : kExitFile;
  if (json) {
    os::WriteText(stdout,
                  "{\n  \"schema\": " + std::to_string(kJsonSchema) +
                      ",\n  \"command\": \"info\",\n  \"status\": " + std::to_string(status) +
                      ",\n  \"files\": [\n    " + files + "\n  ]\n}\n");
    std::fflush(stdout);
  }
  return status;
}

int CompareMain(int argc, char** argv) {
  int status = kExitComplete;
  bool json = false;
  const auto names = FileArguments(argc, argv, kCompareUsage, status, json);
  if (!names) return status;
  if (names->size() != 2) return InspectUsage("compare", json, "compare needs two files, A and B");
  const auto a = ReadWhole((*names)[0], os::DisplayName((*names)[0]) + ": ");
  const auto b = a ? ReadWhole((*names)[1], os::DisplayName((*names)[1]) + ": ") : std::nullopt;
  const auto side = [&](const std::string& name, const auto& bytes) {
    return "{\"file\": " + JsonString(name) +
           ", \"size\": " + (bytes ? std::to_string(bytes->size()) : std::string("null")) +
           ", \"sha256\": " +
           (bytes ? JsonString(HexDigest(Sha256Of(*bytes))) : std::string("null")) + "}";
  };
  const auto document = [&](int code, const std::string& findings) {
    os::WriteText(stdout, "{\n  \"schema\": " + std::to_string(kJsonSchema) +
                              ",\n  \"command\": \"compare\",\n  \"status\": " +
                              std::to_string(code) + ",\n  \"a\": " + side((*names)[0], a) +
                              ",\n  \"b\": " + side((*names)[1], b) + ",\n  " + findings + "\n}\n");
    std::fflush(stdout);
    return code;
  };
  if (!a || !b) {
    if (!json) return kExitFile;
    return document(kExitFile,
                    "\"identical\": null, \"first_difference\": null, \"differing_bytes\": null, "
                    "\"error\": " +
                        JsonString(std::string(LoadString(IDS_FILE_OPEN_FAILED)) + " (" +
                                   os::DisplayName(a ? (*names)[1] : (*names)[0]) + ")"));
  }
  const BackupDifference difference = CompareBackups(*a, *b);
  if (json) {
    return document(difference.identical ? kExitComplete : kExitDiffers,
                    std::string("\"identical\": ") + (difference.identical ? "true" : "false") +
                        ", \"first_difference\": " +
                        (difference.identical ? "null" : std::to_string(difference.firstAt)) +
                        ", \"differing_bytes\": " + std::to_string(difference.differing) +
                        ", \"error\": null");
  }
  const std::string report =
      DescribeDifference(difference) + "\n" + HexViewOfDifference(*a, *b, difference, "A", "B");
  os::WriteText(stdout, report);
  return difference.identical ? kExitComplete : kExitDiffers;
}

std::optional<FileFacts> FactsOfFile(const std::string& name) {
  if (name.empty()) return std::nullopt;
  Sha256 hash;
  FileFacts facts;
  os::OsError error;
  const bool read = ReadChunks(
      name,
      [&](std::span<const std::uint8_t> chunk) {
        hash.Update(chunk);
        facts.size += chunk.size();
      },
      error);
  if (!read) return std::nullopt;
  facts.sha256 = HexDigest(hash.Finish());
  return facts;
}

std::optional<std::vector<std::uint8_t>> ReadBackupToVerify(const BackupName& name,
                                                            const std::string& prefix) {
  if (!name.namesAFile) {
    Emit(stderr, OutputKind::Message, prefix + std::string(LoadString(IDS_NEED_DIRECTORY)) + "\n");
    return std::nullopt;
  }
  if (const auto device = WindowsDeviceName(name.file, kNativePathStyle)) {
    Emit(stderr, OutputKind::Message,
         prefix + std::string(LoadString(IDS_FILE_OPEN_FAILED)) + "\n" +
             DeviceNameReason(*device) + "\n");
    return std::nullopt;
  }
  auto backup = ReadWhole(name.file, prefix);
  if (!backup) return std::nullopt;
  // A file that is not a whole backup cannot be what the instrument holds,
  // but where it differs may still be worth seeing.
  const std::optional<std::string> why =
      backup->size() > kLargestBackup ? TooLargeForABackup() : WhyNotABackup(*backup);
  if (why) {
    Emit(stderr, OutputKind::Message,
         prefix + FirstLine(IDS_NOT_A_BACKUP) + "\n" + *why + "\nIt is compared all the same.\n");
  }
  return backup;
}

}  // namespace k4950::cli
