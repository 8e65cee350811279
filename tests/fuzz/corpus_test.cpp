// The fuzz harness in the normal suite: every seed of the corpus, and a
// fixed series of mutations of them, must keep the rules. A larger series
// runs with K4950_FUZZ_MUTATIONS=<count>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "res/resource.h"
#include "tests/fuzz/harness.h"

namespace k4950::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::pair<std::string, Bytes>> LoadCorpus() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(K4950_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(entry.path().filename().string(),
                       Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  std::sort(seeds.begin(), seeds.end());
  return seeds;
}

std::string Report(const Bytes& input, const std::vector<std::string>& broken) {
  std::string text = Describe(Decode(input.data(), input.size()));
  for (const std::string& rule : broken) text += "\n  broken: " + rule;
  return text;
}

// How each seed ends, so that a harness that silently does nothing (or an
// engine that ends every scenario the same way) cannot pass. nullptr: not
// checked (where it depends on when the engine chooses to read and wait).
struct Expected {
  const char* seed;
  TransferEnd end;
  std::vector<unsigned> messages;
  const char* backup;             // upload: the file afterwards ("<absent>": no file)
  const char* data;               // download: what followed 'D'
  const char* partial = nullptr;  // upload: the partial afterwards ("<absent>": none)
};

const std::vector<Expected>& Expectations() {
  static const std::vector<Expected> table = {
      {"upload-complete", TransferEnd::Completed, {IDS_UPLOAD_COMPLETE}, "config####", nullptr},
      {"upload-every-byte",
       TransferEnd::Completed,
       {IDS_UPLOAD_COMPLETE},
       "\x01\x02\x7f\x11\x13\r\n#x##x###y\xfe\xff####",
       nullptr},
      {"upload-third-echo-noise",
       TransferEnd::Completed,
       {IDS_UPLOAD_COMPLETE},
       "abc####",
       nullptr},
      {"upload-gaps-in-run", TransferEnd::Completed, {IDS_UPLOAD_COMPLETE}, "data####", nullptr},
      // An echo that comes after a read found nothing counts only if it
      // comes within the echo window, which a loaded machine can outlast.
      {"upload-echo-gaps", TransferEnd::Completed, {IDS_UPLOAD_COMPLETE}, nullptr, nullptr},
      {"upload-late-echo-dropped",
       TransferEnd::Completed,
       {IDS_UPLOAD_COMPLETE},
       "data####",
       nullptr},
      {"upload-noise-dot-dropped",
       TransferEnd::Completed,
       {IDS_UPLOAD_COMPLETE},
       "data####",
       nullptr},
      {"upload-broken-run", TransferEnd::Completed, {IDS_UPLOAD_COMPLETE}, "a##x####", nullptr},
      {"upload-no-marker", TransferEnd::Stopped, {}, "<absent>", nullptr, "partialconfig"},
      {"upload-stop-keeps-backup", TransferEnd::Stopped, {}, "older", nullptr, "partialconfig"},
      {"upload-hang-up",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "<absent>",
       nullptr,
       "abcdef"},
      {"upload-hang-up-keeps-backup",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "older",
       nullptr,
       "abcdef"},
      {"upload-line-error",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "<absent>",
       nullptr,
       "abcdef##"},
      {"upload-silent-keeps-backup",
       TransferEnd::Stopped,
       {IDS_TIMEOUT},
       "older",
       nullptr,
       "<absent>"},
      {"upload-file-write-fails",
       TransferEnd::WriteFailed,
       {IDS_SERIAL_WRITE_ERROR},
       "<absent>",
       nullptr,
       "ab"},
      {"upload-sync-fails",
       TransferEnd::WriteFailed,
       {IDS_SERIAL_WRITE_ERROR},
       "<absent>",
       nullptr,
       "abcdef####"},
      {"upload-rename-fails",
       TransferEnd::WriteFailed,
       {IDS_SERIAL_WRITE_ERROR},
       "old",
       nullptr,
       "abc####"},
      {"upload-read-fails",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "<absent>",
       nullptr,
       "abcde"},
      // Found by the fuzzer: the read failed, then what it had gathered
      // could not be stored. The read came first and is the one reported.
      {"upload-read-then-store-fails",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "<absent>",
       nullptr,
       "<absent>"},
      {"upload-wait-fails",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "<absent>",
       nullptr,
       "ab"},
      {"upload-write-fails",
       TransferEnd::WriteFailed,
       {IDS_SERIAL_WRITE_ERROR},
       "<absent>",
       nullptr,
       "<absent>"},
      // Reads fail from the quiet wait on: the line is waited on once more
      // before the command, and the data's first read ends the upload.
      {"upload-read-fails-while-quiet",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       "<absent>",
       nullptr},
      // Every byte read before the Stop is kept, the one being read as Stop
      // came included.
      {"upload-stop-mid-data", TransferEnd::Stopped, {}, "<absent>", nullptr, "abcd"},
      {"upload-message-waits", TransferEnd::Stopped, {}, "abc####", nullptr},
      {"upload-relative-name",
       TransferEnd::NeedDirectory,
       {IDS_NEED_DIRECTORY},
       "<absent>",
       nullptr},
      {"upload-other-extension", TransferEnd::Completed, {IDS_UPLOAD_COMPLETE}, "abc####", nullptr},
      {"port-open-fails", TransferEnd::PortOpenFailed, {IDS_PORT_OPEN_FAILED}, "<absent>", nullptr},
      {"port-settings-fail",
       TransferEnd::PortSettingsFailed,
       {IDS_GETCOMMSTATE_ERROR},
       "<absent>",
       nullptr},
      {"port-timeouts-fail", TransferEnd::PortTimeoutsFailed, {}, nullptr, ""},
      {"file-open-fails", TransferEnd::FileOpenFailed, {IDS_FILE_OPEN_FAILED}, "<absent>", nullptr},
      {"download-complete",
       TransferEnd::Completed,
       {IDS_DOWNLOAD_COMPLETE},
       nullptr,
       "config#####"},
      {"download-short-marker", TransferEnd::NotABackup, {IDS_NOT_A_BACKUP}, nullptr, ""},
      {"download-run-of-five", TransferEnd::NotABackup, {IDS_NOT_A_BACKUP}, nullptr, ""},
      {"download-early-run", TransferEnd::NotABackup, {IDS_NOT_A_BACKUP}, nullptr, ""},
      {"download-refused", TransferEnd::NotABackup, {IDS_NOT_A_BACKUP}, nullptr, ""},
      {"download-two-backups", TransferEnd::NotABackup, {IDS_NOT_A_BACKUP}, nullptr, ""},
      {"download-empty", TransferEnd::NotABackup, {IDS_NOT_A_BACKUP}, nullptr, ""},
      {"download-missing", TransferEnd::FileOpenFailed, {IDS_FILE_OPEN_FAILED}, nullptr, ""},
      {"download-transmit-fails",
       TransferEnd::WriteFailed,
       {IDS_SERIAL_WRITE_ERROR},
       nullptr,
       "abc"},
      {"download-file-read-fails",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       nullptr,
       "abcd####"},
      {"download-final-rewind-fails",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       nullptr,
       "ab####"},
      {"download-final-flush-fails",
       TransferEnd::WriteFailed,
       {IDS_SERIAL_WRITE_ERROR},
       nullptr,
       "ab#####"},
      {"download-stop-mid-data", TransferEnd::Stopped, {}, nullptr, "abcd"},
      {"download-held-then-stop", TransferEnd::Stopped, {}, nullptr, ""},
      {"download-echo-gaps", TransferEnd::Completed, {IDS_DOWNLOAD_COMPLETE}, nullptr, "ab#####"},
      // Changed while it was sent: all of the file as checked went out, not
      // the '#' that ends the download.
      {"download-file-shrinks",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       nullptr,
       "abcdef####"},
      {"download-file-grows",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       nullptr,
       "abcdef####"},
      {"download-sent-byte-changes",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       nullptr,
       "abcdef####"},
      {"download-file-shrinks-at-its-end",
       TransferEnd::ReadFailed,
       {IDS_SERIAL_READ_ERROR},
       nullptr,
       "abcdef####"},
  };
  return table;
}

TEST(FuzzCorpusTest, EverySeedKeepsTheRulesAndEndsAsItShould) {
  const auto seeds = LoadCorpus();
  ASSERT_FALSE(seeds.empty()) << "no seeds in " << K4950_FUZZ_CORPUS;
  for (const auto& [name, input] : seeds) {
    SCOPED_TRACE(name);
    const RunResult result = RunScenario(Decode(input.data(), input.size()));
    EXPECT_TRUE(result.broken.empty()) << Report(input, result.broken);

    const auto expected = std::find_if(Expectations().begin(), Expectations().end(),
                                       [&](const Expected& e) { return e.seed == name; });
    ASSERT_NE(expected, Expectations().end()) << "no expectation for this seed";
    const Outcome& o = result.outcome;
    ASSERT_TRUE(o.end.has_value());
    EXPECT_STREQ(EndName(*o.end), EndName(expected->end));
    EXPECT_EQ(o.messages, expected->messages);
    if (expected->backup) {
      EXPECT_EQ(o.backup.value_or("<absent>"), expected->backup);
    }
    if (expected->partial) {
      EXPECT_EQ(o.partial.value_or("<absent>"), expected->partial);
    }
    if (expected->data) {
      const std::size_t command = o.sent.find('D');
      EXPECT_EQ(command == std::string::npos ? "" : o.sent.substr(command + 1), expected->data)
          << "sent " << o.sent;
    }
  }
}

// The mutations libFuzzer makes most, from a fixed seed, so that a failure
// here is found again on every run.
Bytes Mutate(Bytes input, const std::vector<std::pair<std::string, Bytes>>& seeds,
             std::mt19937& random) {
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = input.empty() ? 0 : random() % input.size();
    switch (random() % 5) {
      case 0:
        if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case 1:
        if (!input.empty()) input[at] = static_cast<std::uint8_t>(random());
        break;
      case 2:
        input.insert(input.begin() + static_cast<long>(at), static_cast<std::uint8_t>(random()));
        break;
      case 3:
        if (!input.empty()) input.erase(input.begin() + static_cast<long>(at));
        break;
      case 4: {
        const Bytes& other = seeds[random() % seeds.size()].second;
        if (other.empty()) break;
        const std::size_t from = random() % other.size();
        input.insert(input.begin() + static_cast<long>(std::min(at, input.size())),
                     other.begin() + static_cast<long>(from), other.end());
        break;
      }
    }
  }
  return input;
}

TEST(FuzzCorpusTest, MutationsOfTheSeedsKeepTheRules) {
  const auto seeds = LoadCorpus();
  ASSERT_FALSE(seeds.empty());
  int count = 300;
  if (const char* env = std::getenv("K4950_FUZZ_MUTATIONS")) count = std::atoi(env);
  std::mt19937 random(4950);
  int failures = 0;
  for (int i = 0; i < count && failures < 5; ++i) {
    const Bytes input = Mutate(seeds[random() % seeds.size()].second, seeds, random);
    const std::vector<std::string> broken = RunInput(input.data(), input.size());
    if (!broken.empty()) {
      ++failures;
      ADD_FAILURE() << "mutation " << i << ": " << Report(input, broken);
    }
  }
}

}  // namespace
}  // namespace k4950::fuzz
