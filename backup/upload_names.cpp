#include "backup/upload_names.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace k4950::backup {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTagLength = 6;
constexpr std::string_view kTagAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The number of tags: 62 to the 6th, 2^6 * 31^6.
constexpr std::uint64_t kTags = [] {
  std::uint64_t tags = 1;
  for (std::size_t i = 0; i < kTagLength; ++i) tags *= kTagAlphabet.size();
  return tags;
}();
// A step through the tags that reaches every one before it repeats: odd and
// no multiple of 31, so prime to kTags; about 0.618 of the way round, so
// that one name is not its neighbour's near twin.
constexpr std::uint64_t kStride = 35104476157;
static_assert(kStride < kTags && kStride % 2 != 0 && kStride % 31 != 0);

// The longest name a folder entry may have on the systems we run on.
constexpr std::size_t kLongestName = 255;
// What a temporary adds to the backup's name: "." before, "." + tag + ".tmp"
// after.
constexpr std::size_t kTemporaryAddition = 2 + kTagLength + kTemporarySuffix.size();
// "~" and eight hex digits.
constexpr std::size_t kDigestLength = 9;

// FNV-1a: the same for a name in every process and on every system.
std::uint32_t NameDigest(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// `base` itself when `added` more bytes still make a name that fits;
// otherwise its beginning (cut between UTF-8 characters, never inside one)
// and "~" with a digest of all of it, so that two long names that begin
// alike still differ.
std::string Fitting(const std::string& base, std::size_t added) {
  if (base.size() + added <= kLongestName) return base;
  std::size_t cut = kLongestName - added - kDigestLength;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  char digest[kDigestLength + 1];
  std::snprintf(digest, sizeof digest, "~%08x", static_cast<unsigned>(NameDigest(base)));
  return base.substr(0, cut) + digest;
}

std::string Prefix(const std::string& base) {
  return "." + Fitting(base, kTemporaryAddition) + ".";
}

// SplitMix64's finaliser: every bit of the input stirs every bit out.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Where this process's names start: what differs between processes and runs
// (the clocks, where the program and its stack were placed, the thread).
// Never the system's random source: early after boot that can wait for the
// kernel to gather entropy (std::random_device and a blocking getrandom
// do), with the port already held. The name need not be secret: the
// temporary is created exclusively, and a taken name is tried again.
std::uint64_t FirstTag() {
  static const int placed = 0;
  const int stacked = 0;
  std::uint64_t seed =
      Mix(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  seed = Mix(seed ^ static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()));
  seed = Mix(seed ^ reinterpret_cast<std::uintptr_t>(&placed));
  seed = Mix(seed ^ reinterpret_cast<std::uintptr_t>(&stacked));
  seed = Mix(seed ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return seed % kTags;
}

// The next tag of the process's one sequence: no two calls in a process get
// the same tag until all kTags have been handed out.
std::uint64_t NextTag() {
  static std::mutex mutex;
  static std::uint64_t tag = FirstTag();
  std::lock_guard lock(mutex);
  tag = tag >= kTags - kStride ? tag - (kTags - kStride) : tag + kStride;
  return tag;
}

}  // namespace

std::string UploadPartialName(const std::string& base, int n) {
  const std::string suffix = (n > 0 ? "." + std::to_string(n) : std::string()) + ".partial";
  return Fitting(base, suffix.size()) + suffix;
}

std::string NewUploadTemporaryName(const std::string& base) {
  std::string name = Prefix(base);
  std::uint64_t tag = NextTag();
  for (std::size_t i = 0; i < kTagLength; ++i) {
    name.push_back(kTagAlphabet[tag % kTagAlphabet.size()]);
    tag /= kTagAlphabet.size();
  }
  return name + std::string(kTemporarySuffix);
}

bool IsUploadTemporaryName(const std::string& name, const std::string& base) {
  const std::string prefix = Prefix(base);
  if (name.size() != prefix.size() + kTagLength + kTemporarySuffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(),
                   kTemporarySuffix) != 0) {
    return false;
  }
  const std::string_view tag(name.data() + prefix.size(), kTagLength);
  return tag.find_first_not_of(kTagAlphabet) == std::string_view::npos;
}

}  // namespace k4950::backup
