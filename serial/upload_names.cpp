/*
 * Builds and recognises the names of an upload's temporary files, with both directions sharing one
 * prefix, tag length, alphabet and suffix so that they cannot drift apart.
 */
#include "serial/upload_names.h"

#include <random>
#include <string_view>

namespace k4950::serial {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTagLength = 6;
constexpr std::string_view kTagAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string Prefix(const std::string& base) { return "." + base + "."; }

}  // namespace

std::string NewUploadTemporaryName(const std::string& base) {
  // One generator per thread, seeded on that thread's first call, so concurrent callers share no
  // state and need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = Prefix(base);
  for (std::size_t i = 0; i < kTagLength; ++i) {
    name.push_back(kTagAlphabet[random() % kTagAlphabet.size()]);
  }
  return name + std::string(kTemporarySuffix);
}

bool IsUploadTemporaryName(const std::string& name, const std::string& base) {
  const std::string prefix = Prefix(base);
  // For base "a.bin" this demands 7 + 6 + 4 = 17 characters. The exact length keeps prefix, tag
  // and suffix from overlapping and the tag view below within the name.
  if (name.size() != prefix.size() + kTagLength + kTemporarySuffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(),
                   kTemporarySuffix) != 0) {
    return false;
  }
  const std::string_view tag(name.data() + prefix.size(), kTagLength);
  return tag.find_first_not_of(kTagAlphabet) == std::string_view::npos;
}

}  // namespace k4950::serial
