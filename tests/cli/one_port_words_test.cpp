// The exact words of a run on one port, as each way it can end prints them:
// standard output, standard error and the exit status of the real program
// against the simulator, compared byte for byte with the files in
// tests/cli/one_port_words/. What depends on the moment (the rate, the
// seconds, the trace's stamps and the steps between its first and last
// lines) is written out as a mark first; the rest must not change.
//
// K4950_WRITE_WORDS=1 writes the files from the program as it is, for a
// change of wording made on purpose.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;

const std::string kCli = K4950_CLI_PATH;
const std::filesystem::path kWords = K4950_WORDS_DIR;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The trace keeps its first line, its command and its end, and the messages
// and files it names; the steps of the link and the synchronisation between
// them depend on the moment.
std::string KeptTrace(const std::string& err) {
  static const std::regex stamp(R"(^\[ *[0-9]+\.[0-9]+\] )");
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, stamp)) {
      const std::string text = match.suffix();
      static const char* const kKept[] = {"command: ", "end: ", "message ", "file: ", "trace "};
      bool keep = false;
      for (const char* start : kKept) keep = keep || text.rfind(start, 0) == 0;
      if (!keep) continue;
      line = "[t] " + text;
    }
    kept += line + "\n";
  }
  return kept;
}

struct Words {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Normal(std::string text, const std::string& dir, const std::string& port, bool trace) {
  ReplaceAll(text, dir, "{DIR}");
  ReplaceAll(text, port, "{PORT}");
  if (trace) text = KeptTrace(text);
  // The rate shows only after half a second of data, which a loaded machine
  // may reach: a rate is taken out, and "0 bytes/s" would stay and differ.
  text = std::regex_replace(text, std::regex(R"(, [1-9][0-9]* bytes/s)"), "");
  text = std::regex_replace(text, std::regex(R"("seconds": [0-9.e+-]+)"), "\"seconds\": S");
  return text;
}

std::string Written(const Words& words) {
  return "status " + std::to_string(words.status) + "\n--- standard output\n" + words.out +
         "--- standard error\n" + words.err;
}

enum class Stop { No, AfterUpload, AfterDownload };

struct Case {
  const char* name;
  std::vector<std::string> args;  // {PORT} and {DIR} are replaced
  std::string fileContent;        // {DIR}/f.k4950 holds this first unless empty
  sim::Options sim;
  Stop stop = Stop::No;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

sim::Options Serving(std::string serve) {
  sim::Options options;
  options.serve = std::move(serve);
  return options;
}

sim::Options Silent() {
  sim::Options options;
  options.silent = true;
  return options;
}

sim::Options HangingUpAfter(std::size_t bytes) {
  sim::Options options;
  options.serve = "a configuration cut short####";
  options.hangUpAfter = bytes;
  return options;
}

sim::Options Paced() {
  sim::Options options;
  options.paced = true;
  return options;
}

const std::string kBackup = "config of the instrument####";

class OnePortWordsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("k4950-words-" + std::to_string(::getpid()) + "-" + GetParam().name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_P(OnePortWordsTest, AreAsTheyWere) {
  const Case& c = GetParam();
  SimPty sim(c.sim);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string dir = dir_.string();
  if (!c.fileContent.empty()) WriteFile(dir_ / "f.k4950", c.fileContent);
  bool trace = false;
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    ReplaceAll(arg, "{PORT}", sim.DevicePath());
    ReplaceAll(arg, "{DIR}", dir);
    trace = trace || arg == "-v";
  }

  ChildResult result;
  if (c.stop == Stop::No) {
    result = RunChild(kCli, args, 20s);
  } else {
    ChildProcess child(kCli, args);
    const bool upload = c.stop == Stop::AfterUpload;
    ASSERT_TRUE(child.WaitForErr(upload ? "Uploading..." : "Downloading...", 10s));
    // An upload stores each byte as it comes: stopped once its temporary
    // holds all that is served, it says how many it kept.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto held = [&] {
      std::error_code error;
      std::uintmax_t largest = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
        if (entry.path().filename() != "f.k4950") {
          largest = std::max(largest, entry.file_size(error));
        }
      }
      return largest;
    };
    while (upload && c.args.front() == "upload" && held() < c.sim.serve.size() &&
           std::chrono::steady_clock::now() < deadline) {
      child.WaitForErr("never printed", 5ms);
    }
    child.Signal(SIGINT);
    result = child.Wait(10s);
  }
  ASSERT_FALSE(result.timedOut);
  Words words{result.status, Normal(result.out, dir, sim.DevicePath(), trace),
              Normal(result.err, dir, sim.DevicePath(), trace)};
  // What had moved when the stop came.
  if (c.stop != Stop::No) {
    for (std::string* text : {&words.out, &words.err}) {
      *text = std::regex_replace(*text, std::regex(R"(\.\.\. [0-9]+ bytes,)"), "... N bytes,");
      *text = std::regex_replace(*text, std::regex(R"([0-9]+ bytes from the instrument)"),
                                 "N bytes from the instrument");
      *text = std::regex_replace(*text, std::regex(R"("bytes": [0-9]+)"), "\"bytes\": N");
    }
  }

  const std::filesystem::path expected = kWords / (std::string(c.name) + ".txt");
  if (const char* write = std::getenv("K4950_WRITE_WORDS"); write && *write == '1') {
    WriteFile(expected, Written(words));
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
  EXPECT_EQ(Written(words), ReadFile(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OnePortWordsTest,
    ::testing::Values(
        // Complete, and its file named: as given, made whole, with {n}.
        Case{"UploadComplete",
             {"upload", "-p", "{PORT}", "-f", "{DIR}/f.k4950"},
             "",
             Serving(kBackup)},
        Case{"UploadCompleteNameMadeWhole",
             {"upload", "-p", "{PORT}", "-f", "{DIR}/u"},
             "",
             Serving(kBackup)},
        Case{"UploadCompleteNumbered",
             {"upload", "-p", "{PORT}", "-f", "{DIR}/u{n}"},
             "",
             Serving(kBackup)},
        Case{"UploadCompleteQuiet",
             {"upload", "-q", "-p", "{PORT}", "-f", "{DIR}/f"},
             "",
             Serving(kBackup)},
        Case{"UploadCompleteTraced",
             {"upload", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             "",
             Serving(kBackup)},
        Case{"UploadCompleteJson",
             {"upload", "--json", "-p", "{PORT}", "-f", "{DIR}/f"},
             "",
             Serving(kBackup)},
        // A time-out keeps the earlier backup; a failure keeps its .partial.
        Case{"UploadTimeOut",
             {"upload", "-p", "{PORT}", "-f", "{DIR}/f", "--sync-timeout", "0.3"},
             "earlier backup####",
             Silent()},
        Case{"UploadTimeOutTraced",
             {"upload", "-v", "-p", "{PORT}", "-f", "{DIR}/f", "--sync-timeout", "0.3"},
             "earlier backup####",
             Silent()},
        // The simulator hangs up once the PC has read the last byte, or 1 s
        // after it at the latest (when it missed the read); the data time-out
        // is longer, so the words are the hang-up's either way.
        Case{"UploadFailedPartialKept",
             {"upload", "-p", "{PORT}", "-f", "{DIR}/f", "--data-timeout", "3"},
             "earlier backup####",
             HangingUpAfter(9)},
        Case{"UploadFailedPartialKeptQuiet",
             {"upload", "-q", "-p", "{PORT}", "-f", "{DIR}/f", "--data-timeout", "3"},
             "earlier backup####",
             HangingUpAfter(9)},
        Case{"UploadFailedPartialKeptJson",
             {"upload", "--json", "-p", "{PORT}", "-f", "{DIR}/f", "--data-timeout", "3"},
             "earlier backup####",
             HangingUpAfter(9)},
        // Stopped, with where what arrived is kept.
        Case{"UploadStopped",
             {"upload", "-p", "{PORT}", "-f", "{DIR}/f"},
             "earlier backup####",
             Serving("partial configuration"),
             Stop::AfterUpload},
        Case{"UploadStoppedTraced",
             {"upload", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             "earlier backup####",
             Serving("partial configuration"),
             Stop::AfterUpload},
        Case{"UploadStoppedJson",
             {"upload", "--json", "-p", "{PORT}", "-f", "{DIR}/f"},
             "earlier backup####",
             Serving("partial configuration"),
             Stop::AfterUpload},
        // Download.
        Case{"DownloadComplete", {"download", "-p", "{PORT}", "-f", "{DIR}/f"}, kBackup, {}},
        Case{"DownloadCompleteQuiet",
             {"download", "-q", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             {}},
        Case{"DownloadCompleteTraced",
             {"download", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             {}},
        Case{"DownloadCompleteJson",
             {"download", "--json", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             {}},
        Case{"DownloadRefused", {"download", "-p", "{PORT}", "-f", "{DIR}/f"}, "abc##", {}},
        Case{"DownloadRefusedTraced",
             {"download", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             "abc##",
             {}},
        Case{"DownloadMissing", {"download", "-p", "{PORT}", "-f", "{DIR}/none"}, "", {}},
        Case{"DownloadTimeOut",
             {"download", "-p", "{PORT}", "-f", "{DIR}/f", "--sync-timeout", "0.3"},
             kBackup,
             Silent()},
        Case{"DownloadStopped",
             {"download", "-p", "{PORT}", "-f", "{DIR}/f"},
             std::string(20000, 'c') + "####",
             Paced(),
             Stop::AfterDownload},
        Case{"DownloadStoppedTraced",
             {"download", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             std::string(20000, 'c') + "####",
             Paced(),
             Stop::AfterDownload},
        // Verify.
        Case{"VerifyIdentical",
             {"verify", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             Serving(kBackup)},
        Case{"VerifyIdenticalQuiet",
             {"verify", "-q", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             Serving(kBackup)},
        Case{"VerifyDiffers",
             {"verify", "-p", "{PORT}", "-f", "{DIR}/f"},
             "config of the instrumenX####",
             Serving(kBackup)},
        Case{"VerifyDiffersTraced",
             {"verify", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             "config of the instrumenX####",
             Serving(kBackup)},
        Case{"VerifyDiffersJson",
             {"verify", "--json", "-p", "{PORT}", "-f", "{DIR}/f"},
             "config of the instrumenX####",
             Serving(kBackup)},
        Case{"VerifyNotABackup",
             {"verify", "-p", "{PORT}", "-f", "{DIR}/f"},
             "abc##",
             Serving(kBackup)},
        Case{"VerifyMissing", {"verify", "-p", "{PORT}", "-f", "{DIR}/none"}, "", Serving(kBackup)},
        Case{"VerifyTimeOut",
             {"verify", "-p", "{PORT}", "-f", "{DIR}/f", "--sync-timeout", "0.3"},
             kBackup,
             Silent()},
        Case{"VerifyTimeOutTraced",
             {"verify", "-v", "-p", "{PORT}", "-f", "{DIR}/f", "--sync-timeout", "0.3"},
             kBackup,
             Silent()},
        Case{"VerifyStopped",
             {"verify", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             Serving("partial configuration"),
             Stop::AfterUpload},
        Case{"VerifyStoppedTraced",
             {"verify", "-v", "-p", "{PORT}", "-f", "{DIR}/f"},
             kBackup,
             Serving("partial configuration"),
             Stop::AfterUpload},
        // A port that is no port.
        Case{"UploadNoPort", {"upload", "-p", "{DIR}/nothing", "-f", "{DIR}/f"}, "", {}},
        Case{"UploadNotATerminal", {"upload", "-p", "/dev/null", "-f", "{DIR}/f"}, "", {}},
        Case{"VerifyNotATerminalTraced",
             {"verify", "-v", "-p", "/dev/null", "-f", "{DIR}/f"},
             kBackup,
             {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace k4950::testing
