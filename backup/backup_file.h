// The configuration backup file as the engine sees it: written a byte or a
// batch at a time, read in chunks, every failure reported with the operating
// system's reason. The system implementations (POSIX, Win32) live beside it
// in this folder; tests use a fake that fails any call on demand.
//
// An upload never writes the backup itself. It writes a new temporary file
// in the backup's folder, under a name that is never taken for a backup, and
// only Commit puts it in the backup's place, whole and on stable storage.
// Until then the backup's name holds exactly what it held before (or does
// not exist); an upload that ends in any other way (Stop, a failure, a
// signal) keeps what arrived as "<backup>.partial", and one that was killed
// leaves a temporary that the next upload to the same name removes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/os_error.h"

namespace k4950::backup {

inline constexpr std::string_view kPartialSuffix = ".partial";

// Where an upload that did not complete kept what arrived.
struct PartialBackup {
  // "<backup>.partial"; when that name is taken by what is not a file,
  // "<backup>.N.partial"; the temporary's own name if those renames failed.
  std::string name;
  std::uint64_t bytes = 0;
  // The file holding what arrived was deleted by someone else before it
  // could be set aside: `bytes` arrived, and nothing of them is kept.
  bool lost = false;
};

class BackupFile {
 public:
  virtual ~BackupFile() = default;  // closes the file if Close was not called

  // Appends one byte at the end of the file.
  virtual bool WriteByte(std::uint8_t byte) = 0;

  // Appends `count` bytes at the end of the file. When it fails, the file
  // holds the bytes that fitted. A file system that can do better than a
  // byte at a time (one system call for the lot) overrides it.
  virtual bool WriteBytes(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!WriteByte(bytes[i])) return false;
    }
    return true;
  }

  // Reads up to `capacity` bytes on from the current position and sets
  // `count` to how many arrived. Fewer than `capacity` only at the end of the
  // file, and 0 there, so that a short count always means the end.
  virtual bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) = 0;

  // Goes back to the first byte, for a second pass over the file.
  virtual bool Rewind() = 0;

  // An upload's file: makes what has been written the backup. Puts it on
  // stable storage, then gives it the backup's name in one step (the name
  // holds the earlier backup or the new one, never a mix of the two), and
  // puts that change on stable storage too. When it fails before the name
  // changed, the backup's name holds what it held before and Close keeps the
  // bytes as a partial. A download's file cannot be committed.
  virtual bool Commit() = 0;

  // Whether the new backup has taken the backup's name: after a Commit that
  // succeeded, and after one that failed only in putting the name change on
  // stable storage.
  virtual bool Committed() const { return false; }

  // The file's size in bytes, if it can be had.
  virtual std::optional<std::uint64_t> Size() = 0;

  // Closes the file. An upload's file that was not committed is set aside:
  // what was written is kept as "<backup>.partial" (replacing an older
  // one); when nothing was written the temporary is removed and an older
  // partial is left alone.
  virtual void Close() = 0;

  // After Close: where an upload that was not committed kept its bytes;
  // nullopt when it was committed, when nothing was written, and for a
  // download.
  virtual std::optional<PartialBackup> Partial() const { return std::nullopt; }

  virtual os::OsError LastError() const = 0;

  // Something the user should know about this file that did not stop the
  // transfer ("" for nothing): a folder without file locks, say.
  virtual std::string Notice() const { return {}; }

  // An upload's file: whether there was a backup under the name when it was
  // opened (so that an upload that does not complete leaves it unchanged),
  // or nothing (a new backup).
  virtual bool ReplacesABackup() const { return true; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a new backup `name` for an upload (see above). Everything that
  // would stop the backup from being written fails here, before the
  // instrument is asked: a folder that cannot be written, an existing
  // backup that may not be overwritten (read-only, which means without any
  // write permission bit for every user, root too; or immutable), a name
  // that is not a regular file. A name that is a symbolic link stays one:
  // the new backup replaces the file it points to, in that file's folder.
  virtual std::unique_ptr<BackupFile> OpenForUpload(const std::string& name,
                                                    os::OsError& error) = 0;

  // Opens an existing file `name` for a download, read-only.
  virtual std::unique_ptr<BackupFile> OpenForDownload(const std::string& name,
                                                      os::OsError& error) = 0;
};

// The machine's own file system.
std::unique_ptr<FileSystem> MakeSystemFileSystem();

}  // namespace k4950::backup
