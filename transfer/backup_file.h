// The configuration backup file as the engine sees it: written a byte or a
// batch at a time, read in chunks, every failure reported with the operating
// system's reason. The system implementation lives with the other OS code in
// serial/; tests use a fake that fails any call on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/serial_port.h"

namespace k4950 {

using serial::OsError;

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

  // Empties the file.
  virtual bool Truncate() = 0;

  // Returns once everything written has reached stable storage.
  virtual bool Sync() = 0;

  // The file's size in bytes, if it can be had.
  virtual std::optional<std::uint64_t> Size() = 0;

  virtual void Close() = 0;

  virtual OsError LastError() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `name` for an upload: for reading and writing, created when it does
  // not exist, and an existing file keeps its content (the engine empties it
  // only once the instrument has answered).
  virtual std::unique_ptr<BackupFile> OpenForUpload(const std::string& name, OsError& error) = 0;

  // Opens an existing file `name` for a download, read-only.
  virtual std::unique_ptr<BackupFile> OpenForDownload(const std::string& name, OsError& error) = 0;
};

// The machine's own file system.
std::unique_ptr<FileSystem> MakeSystemFileSystem();

}  // namespace k4950
