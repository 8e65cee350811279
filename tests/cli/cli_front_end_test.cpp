// The command line's front end on its own, fed as the engine feeds it, with
// the notice of a stalled data phase due after milliseconds instead of 10 s:
// which modes show it, how a live line shows it and drops it again, and what
// the completion prints.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli_front_end.h"
#include "cli/transfer_common.h"
#include "res/resource.h"
#include "tests/fixtures/captured_stream.h"

namespace k4950::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::Captured;

constexpr const char* kNotice = ", still waiting (Ctrl-C stops)";

// Waits for the `count`-th notice (the seconds it shows depend on how soon
// a loaded machine wakes the front end).
bool WaitForNotices(Captured& err, int count) {
  std::size_t from = 0;
  for (int i = 0; i < count; ++i) {
    if (!err.WaitFor(kNotice, 5s, from)) return false;
    from = err.Text().find(kNotice, from) + 1;
  }
  return true;
}

struct Ends {
  Captured out;
  Captured err;
};

CliSettings Settings(bool terminal, bool quiet, SupportTrace* trace = nullptr) {
  CliSettings settings;
  settings.terminal = terminal;
  settings.quiet = quiet;
  settings.trace = trace;
  settings.stallNotice = 50ms;
  return settings;
}

// A rate is shown only once it means something: never "0 bytes/s", nor the
// figure of a few bytes over the timer's grain.
TEST(Rate, IsShownOnlyOnceItTellsSomething) {
  struct Case {
    std::uint64_t bytes;
    double seconds;
    std::optional<double> rate;
  };
  for (const Case& c :
       {Case{0, 0.0, std::nullopt}, Case{322, 0.001, std::nullopt}, Case{322, 0.49, std::nullopt},
        Case{0, 5.0, std::nullopt}, Case{2, 5.0, std::nullopt}, Case{3, 5.0, 0.6},
        Case{322, 0.5, 644.0}, Case{9600, 10.0, 960.0}, Case{1, -1.0, std::nullopt}}) {
    EXPECT_EQ(ShownRate(c.bytes, c.seconds), c.rate) << c.bytes << " bytes in " << c.seconds;
  }
}

// A live line is cut one column short of the terminal, never inside a
// character; a message wraps at spaces.
TEST(Width, LinesAreCutAndMessagesWrappedAtWords) {
  struct Cut {
    std::string line;
    std::size_t columns;
    std::string cut;
  };
  const std::string eighty(80, 'x');
  for (const Cut& c :
       {Cut{"Uploading... 28 bytes", 20, "Uploading... 28 byt"}, Cut{"short", 20, "short"},
        Cut{"Uploading... 28 bytes", 5, "Uploading... 28 byt"},
        Cut{eighty, 0, eighty.substr(0, 79)}, Cut{eighty, 200, eighty},
        Cut{"caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9", 20,
            "caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9"},
        Cut{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
            20, std::string(19 * 2, 'x')}}) {
    std::string expected = c.cut;
    if (expected == std::string(38, 'x')) {
      expected.clear();
      for (int i = 0; i < 19; ++i) expected += "\xC3\xA9";
    }
    EXPECT_EQ(CutToWidth(c.line, c.columns), expected) << c.line << " at " << c.columns;
  }
  struct Wrap {
    std::string text;
    std::size_t columns;
    std::string wrapped;
  };
  for (const Wrap& w :
       {Wrap{"Check K4950 Mode: Ensure that the K4950 has been placed\n", 20,
             "Check K4950 Mode:\nEnsure that the\nK4950 has been\nplaced\n"},
        Wrap{"one two\nthree four", 0, "one two\nthree four"},
        Wrap{"a simultaneuosly-pressing-keys b", 10, "a\nsimultaneuosly-pressing-keys\nb"},
        Wrap{"fits in one line", 80, "fits in one line"}}) {
    EXPECT_EQ(WrapWords(w.text, w.columns), w.wrapped) << w.text << " at " << w.columns;
  }
}

TEST(StallNotice, ALiveLineShowsItUntilDataMovesAgain) {
  Ends ends;
  CliFrontEnd frontEnd(ends.out.Stream(), ends.err.Stream(), Settings(true, false));
  frontEnd.SetProgressText("Synchronising..");
  frontEnd.SetProgressText("Uploading...");
  frontEnd.BytesMoved(3, 0);  // too soon after the text to be shown at once
  ASSERT_TRUE(ends.err.WaitFor("\rUploading... 3 bytes", 2s)) << ends.err.Text();
  ASSERT_TRUE(ends.err.WaitFor(" - no data for ", 5s)) << ends.err.Text();
  ASSERT_TRUE(ends.err.WaitFor(std::string(kNotice) + "\033[K", 5s)) << ends.err.Text();
  // Brought up to date each second.
  ASSERT_TRUE(WaitForNotices(ends.err, 2)) << ends.err.Text();

  const std::size_t before = ends.err.Text().size();
  frontEnd.BytesMoved(5, 0);
  ASSERT_TRUE(ends.err.WaitFor("\rUploading... 5 bytes", 2s, before)) << ends.err.Text();
  EXPECT_EQ(ends.err.Text().find("no data", before), std::string::npos) << "the notice stayed";
  frontEnd.Finish();
}

// Beside a live line that shows the notice (and so has had the time to),
// the modes that must not show it.
TEST(StallNotice, IsForATerminalThatShowsProgressOnly) {
  Ends live;
  Ends quiet;
  Ends pipe;
  Ends traced;
  Captured trace;
  SupportTrace support(trace.Stream());
  CliFrontEnd liveEnd(live.out.Stream(), live.err.Stream(), Settings(true, false));
  CliFrontEnd quietEnd(quiet.out.Stream(), quiet.err.Stream(), Settings(true, true));
  CliFrontEnd pipeEnd(pipe.out.Stream(), pipe.err.Stream(), Settings(false, false));
  // Progress as plain lines beside the trace, the notice as one of them.
  CliFrontEnd tracedEnd(traced.out.Stream(), traced.err.Stream(), Settings(true, false, &support));
  for (CliFrontEnd* end : {&liveEnd, &quietEnd, &pipeEnd, &tracedEnd}) {
    end->SetProgressText("Downloading...");
    end->BytesMoved(1, 10);
  }
  ASSERT_TRUE(WaitForNotices(live.err, 2)) << live.err.Text();
  ASSERT_TRUE(traced.err.WaitFor("\nno data for ", 5s)) << traced.err.Text();
  ASSERT_TRUE(traced.err.WaitFor(std::string(kNotice) + "\n", 5s)) << traced.err.Text();
  EXPECT_EQ(quiet.err.Text(), "");
  EXPECT_EQ(pipe.err.Text().find("no data"), std::string::npos) << pipe.err.Text();
  EXPECT_EQ(pipe.err.Text().rfind("Downloading...\n", 0), 0u) << pipe.err.Text();
  EXPECT_NE(trace.Text().find("phase: Downloading...\n"), std::string::npos) << trace.Text();
}

TEST(StallNotice, WaitsForTheDataPhase) {
  Ends ends;
  CliFrontEnd synchronising(ends.out.Stream(), ends.err.Stream(), Settings(true, false));
  synchronising.SetProgressText("Synchronising..");
  Ends data;
  CliFrontEnd uploading(data.out.Stream(), data.err.Stream(), Settings(true, false));
  uploading.SetProgressText("Uploading...");
  ASSERT_TRUE(WaitForNotices(data.err, 2)) << data.err.Text();
  EXPECT_EQ(ends.err.Text().find("no data"), std::string::npos) << ends.err.Text();
}

// The completion names the backup with its size, in quiet mode too.
TEST(Completion, NamesTheFileAndItsSize) {
  const fs::path file =
      fs::temp_directory_path() / ("k4950-completion-" + std::to_string(::getpid()) + ".k4950");
  std::ofstream(file, std::ios::binary) << "cfg####";
  for (const bool quiet : {false, true}) {
    Ends ends;
    CliSettings settings = Settings(false, quiet);
    settings.fileName = file.string();
    CliFrontEnd frontEnd(ends.out.Stream(), ends.err.Stream(), settings);
    frontEnd.SetProgressText("Uploading...");
    frontEnd.BytesMoved(7, 0);
    frontEnd.ShowMessage(Message{IDS_UPLOAD_COMPLETE, "Upload Complete", {}, {}}, {});
    frontEnd.Finish();
    EXPECT_EQ(ends.out.Text(), "Upload Complete\n" + file.string() + ": 7 bytes\n");
    if (quiet) {
      EXPECT_EQ(ends.err.Text(), "");
    }
  }
  fs::remove(file);
}

// A failure goes to standard error with its detail, and names no size.
TEST(Completion, AFailureHasNoSizeLine) {
  Ends ends;
  CliSettings settings = Settings(false, true);
  settings.fileName = "/tmp/k4950-none.k4950";
  CliFrontEnd frontEnd(ends.out.Stream(), ends.err.Stream(), settings);
  frontEnd.ShowMessage(
      Message{IDS_SERIAL_READ_ERROR, "Serial Input Read Error", {-1, "No data."}, "Kept."}, {});
  frontEnd.Finish();
  EXPECT_EQ(ends.out.Text(), "");
  EXPECT_EQ(ends.err.Text(), "Serial Input Read Error\nNo data.\nKept.\n");
}

}  // namespace
}  // namespace k4950::cli
