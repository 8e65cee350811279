#include "cli/inspect_commands.h"

#include <array>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "backup/backup_file.h"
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
    "Usage: k4950 info FILE...\n"
    "\n"
    "For each FILE: its size, whether it is a whole backup as a download requires\n"
    "(and if not, why), and its SHA-256. Exit status 0 when every FILE is a whole\n"
    "backup, 5 otherwise. FILE is taken as it is named: no .k4950 is added.\n";

constexpr std::string_view kCompareUsage =
    "Usage: k4950 compare A B\n"
    "\n"
    "Prints \"identical\" (exit status 0), or\n"
    "\"differs: first at byte N, K bytes differ, sizes A and B\" with the rows\n"
    "around byte N of both files in hexadecimal and text, each differing byte\n"
    "marked (exit status 7). Bytes count from 0. Exit status 5 when a file\n"
    "cannot be read. A and B are taken as they are named: no .k4950 is added.\n";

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

// The words of a command that takes only file names: "--" ends the options,
// --help shows `usage`. Nullopt with the exit status in `status` when the
// command is done (help, or a usage error).
std::optional<std::vector<std::string>> FileArguments(int argc, char** argv, std::string_view usage,
                                                      int& status) {
  std::vector<std::string> names;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (options && word == "--") {
      options = false;
    } else if (options && (word == "--help" || word == "-h")) {
      os::WriteText(stdout, usage);
      status = kExitComplete;
      return std::nullopt;
    } else if (options && word.size() > 1 && word[0] == '-') {
      status = Usage("unknown option '" + word.substr(0, word.find('=')) + "'");
      return std::nullopt;
    } else {
      names.push_back(word);
    }
  }
  return names;
}

// One file of `info`: false when it is not a whole backup or cannot be read.
bool Describe(const std::string& name) {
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
    return false;
  }
  const std::optional<std::string> why = tooLarge ? TooLargeForABackup() : WhyNotABackup(kept);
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
  const auto names = FileArguments(argc, argv, kInfoUsage, status);
  if (!names) return status;
  if (names->empty()) return Usage("info needs a FILE");
  bool allWhole = true;
  for (const std::string& name : *names) allWhole = Describe(name) && allWhole;
  return allWhole ? kExitComplete : kExitFile;
}

int CompareMain(int argc, char** argv) {
  int status = kExitComplete;
  const auto names = FileArguments(argc, argv, kCompareUsage, status);
  if (!names) return status;
  if (names->size() != 2) return Usage("compare needs two files, A and B");
  const auto a = ReadWhole((*names)[0], os::DisplayName((*names)[0]) + ": ");
  if (!a) return kExitFile;
  const auto b = ReadWhole((*names)[1], os::DisplayName((*names)[1]) + ": ");
  if (!b) return kExitFile;
  const BackupDifference difference = CompareBackups(*a, *b);
  const std::string report =
      DescribeDifference(difference) + "\n" + HexViewOfDifference(*a, *b, difference, "A", "B");
  os::WriteText(stdout, report);
  return difference.identical ? kExitComplete : kExitDiffers;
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
