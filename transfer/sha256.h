// SHA-256 of our own, so that every build (the Windows one too) can say which
// backup a file is without a cryptography library. Fed in pieces of any size,
// so that a file of any length is hashed a chunk at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace k4950 {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();

  // Adds the next bytes of the message.
  void Update(std::span<const std::uint8_t> bytes);

  // The digest of everything added. The object is spent afterwards: reset it
  // by assigning a new one.
  Sha256Digest Finish();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockUsed_ = 0;
  std::uint64_t length_ = 0;  // bytes added so far
};

// The digest of `bytes` in one step.
Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal, as sha256sum prints it.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace k4950
