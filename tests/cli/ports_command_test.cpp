// `k4950 ports`: what it prints of each port on a fake machine, as text and
// as JSON read back by a JSON parser; what it says when there is nothing;
// and `--watch`, in the process and as the program ended by a signal,
// seeing the simulator register and unregister and adapters come and go.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/json_text.h"
#include "cli/ports_command.h"
#include "cli/ports_format.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/fixtures/sim_pty.h"
#include "tests/serial/port_names_fixture.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;

// Checks the one-shot listing byte for byte as text and key by key as parsed JSON, on a machine
// the PortNames fixture builds and each case alters before calling Ports. The watch cases run
// cli::WatchPorts on a second thread whose writer appends lines under a mutex, while the test
// thread changes the fake machine and consumes the lines in order. The last cases start the real
// program and share a runtime directory with it, so that it finds simulators started here.
// ParseJson reports a syntax error without ending the test and still returns the document, so
// later checks then run on an empty one.
QJsonDocument ParseJson(const std::string& text) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError)
      << error.errorString().toStdString() << " at " << error.offset << " in\n"
      << text;
  return document;
}

// A value that is not a string, null included, reads as "" here. Checks for an absent fact
// therefore use isNull instead of comparing with an empty string.
std::string Str(const QJsonValue& value) { return value.toString().toStdString(); }

using PortsCommand = PortNames;

// The order expected is by number within a family of names: ttyUSB10 comes after ttyUSB2, where a
// plain text sort would put it before. The COM numbers run from 1 to 7 without a gap because the
// two ports left out take none. A port with fewer known facts gets fewer detail lines, down to
// none for ttyAMA0.
TEST_F(PortsCommand, EachPortIsListedWithWhatItsDeviceIs) {
  const std::string out = Ports();
  EXPECT_EQ(out,
            "COM1  /dev/ttyS0  serial\n"
            "COM2  /dev/ttyUSB0  FTDI FT232R USB UART\n"
            "    by-id          /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "    maker          FTDI\n"
            "    product        FT232R USB UART\n"
            "    USB vid:pid    0403:6001\n"
            "    serial number  A50285BI\n"
            "COM3  /dev/ttyUSB2  FTDI FT232R USB UART\n"
            "    maker          FTDI\n"
            "    product        FT232R USB UART\n"
            "    USB vid:pid    0403:6001\n"
            "    serial number  A50285BI\n"
            "COM4  /dev/ttyUSB10  FTDI FT232R USB UART\n"
            "    maker          FTDI\n"
            "    product        FT232R USB UART\n"
            "    USB vid:pid    0403:6001\n"
            "    serial number  A50285BI\n"
            "COM5  /dev/ttyACM0  Raspberry Pi Pico\n"
            "    maker          Raspberry Pi\n"
            "    product        Pico\n"
            "COM6  /dev/ttyAMA0  uart-pl011\n"
            "COM7  /dev/ttyXR3  xr_serial\n"
            "Left out: /dev/ttyS1, /dev/ttyS2  (no UART behind them)\n");
  EXPECT_EQ(lastErr_, "");
}

// A port this user may not open is marked, with the permission message's
// advice, and only that port; a refused one (the console) is not asked about.
TEST_F(PortsCommand, APortThisUserCannotOpenIsMarkedWithTheAdvice) {
  const std::string advice =
      "/dev/ttyUSB0 (crw-rw---- root:dialout) is open to group 'dialout', which alice is not "
      "in: run 'sudo usermod -aG dialout alice', then log out and in again";
  std::vector<std::string> asked;
  // The answer about access is injected, so the result does not depend on which user runs the
  // tests or on what groups that user is in.
  const cli::AccessCheck access = [&](const std::string& device) {
    asked.push_back(device);
    return device == "/dev/ttyUSB0"
               ? std::optional<cli::AccessFinding>({"no access: not in group dialout", advice})
               : std::nullopt;
  };
  const std::string text = Ports(cli::PortsFormat::Text, access);
  // The short finding goes in parentheses at the end of the port's heading; the long advice
  // follows as its last detail line, after the serial number.
  EXPECT_NE(text.find("COM2  /dev/ttyUSB0  FTDI FT232R USB UART  (no access: not in group "
                      "dialout)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    serial number  A50285BI\n    no access      " + advice + "\n"),
            std::string::npos)
      << text;
  // The search starts at the COM3 heading, past the marks that belong to COM2, so a hit would mean
  // that a later port was marked as well.
  EXPECT_EQ(text.find("no access", text.find("COM3")), std::string::npos) << text;

  const QJsonArray ports = ParseJson(Ports(cli::PortsFormat::Json, access))["ports"].toArray();
  // Index 2 is the highest one read below, hence at least three ports; the count itself is checked
  // elsewhere.
  ASSERT_GE(ports.size(), 3);
  EXPECT_EQ(Str(ports[1].toObject()["no_access"]), "no access: not in group dialout");
  EXPECT_EQ(Str(ports[1].toObject()["access_advice"]), advice);
  EXPECT_TRUE(ports[2].toObject()["no_access"].isNull());
  EXPECT_TRUE(ports[2].toObject()["access_advice"].isNull());
}

// Every key of every array, with a registration, a stale link and a
// console, and strings as a device may report them.
TEST_F(PortsCommand, JsonParsesBackWithEveryKeyAndNullForWhatIsNotKnown) {
  // Makes ttyS0 the console before the listing is taken. It then moves from the ports to those
  // left out, and the ports after it move down one number: ttyUSB0, COM2 in the plain listing, is
  // COM1 here.
  WriteProcConsoles("ttyS0                -W- (EC  p a)    4:64\n");
  // The maker holds a quote and a backslash; the product holds a two-byte letter, a byte that is
  // not UTF-8 and a control character. The literal is split before the "d" because a hex escape
  // takes every hex digit that follows, so "\xB6d" would be one escape. The length 7 is the four
  // bytes of the first piece and the three of the second.
  sysfs_->AddUsbDevice("pci0/usb1/1-3", {"Odd \"maker\"\\",
                                         std::string("Pr\xC3\xB6"
                                                     "d\xFF\x01",
                                                     7),
                                         "10c4", "ea60", "0001"});
  sysfs_->AddTty("ttyUSB5", "pci0/usb1/1-3/1-3:1.0/ttyUSB5");
  PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  os::OsError error;
  // The handle has to stay alive while the listing is taken, since a link that no program holds
  // counts as stale. Declared after the pseudo-terminal, it is also destroyed before it.
  auto registration = serial::RegisterComPort(20, pty.SlavePath(), error);
  ASSERT_TRUE(registration) << error.text;
  fs::create_symlink("/dev/null", PortsDir() / "COM30");  // no one holds it: stale

  const QJsonDocument document = ParseJson(Ports(cli::PortsFormat::Json));
  ASSERT_TRUE(document.isObject());
  const QJsonObject root = document.object();
  // QJsonObject gives its keys sorted, so the expected lists are alphabetical whatever order the
  // text has. Comparing whole lists catches an extra key as well as a missing one.
  EXPECT_EQ(root.keys(), QStringList({"ignored_links", "left_out", "ports", "schema"}));
  EXPECT_EQ(root["schema"].toInt(), 1);

  const QJsonArray ports = root["ports"].toArray();
  // Seven ports in the plain listing, less the console, plus ttyUSB5 and the registered COM20: 7 -
  // 1 + 1 + 1 = 8.
  ASSERT_EQ(ports.size(), 8);  // ttyS0 is the console now
  const QStringList keys = {"access_advice", "by_id",         "description", "device",  "maker",
                            "name",          "no_access",     "pid",         "product", "refused",
                            "registered",    "serial_number", "vid"};
  for (const QJsonValue& port : ports) EXPECT_EQ(port.toObject().keys(), keys);

  const QJsonObject ftdi = ports[0].toObject();
  EXPECT_EQ(Str(ftdi["name"]), "COM1");
  EXPECT_EQ(Str(ftdi["device"]), "/dev/ttyUSB0");
  EXPECT_EQ(Str(ftdi["description"]), "FTDI FT232R USB UART");
  EXPECT_EQ(ftdi["registered"], QJsonValue(false));
  // On a const object a missing key reads as undefined, which isNull refuses, so this holds only
  // when the key is there with a null.
  EXPECT_TRUE(ftdi["refused"].isNull());
  EXPECT_EQ(Str(ftdi["by_id"]), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(Str(ftdi["maker"]), "FTDI");
  EXPECT_EQ(Str(ftdi["product"]), "FT232R USB UART");
  EXPECT_EQ(Str(ftdi["vid"]), "0403");
  EXPECT_EQ(Str(ftdi["pid"]), "6001");
  EXPECT_EQ(Str(ftdi["serial_number"]), "A50285BI");

  // ttyUSB5 sorts between ttyUSB2 and ttyUSB10, which puts it third, at index 2.
  const QJsonObject odd = ports[2].toObject();
  EXPECT_EQ(Str(odd["device"]), "/dev/ttyUSB5");
  EXPECT_EQ(Str(odd["maker"]), "Odd \"maker\"\\");
  // The byte 0xFF comes back as U+FFFD, whose UTF-8 form is EF BF BD. The control character
  // survives, because it was escaped on the way out and restored by the parser.
  EXPECT_EQ(odd["product"].toString(), QString::fromUtf8("Pr\xC3\xB6"
                                                         "d\xEF\xBF\xBD\x01"));
  EXPECT_EQ(Str(odd["vid"]), "10c4");

  const QJsonObject uart = ports[5].toObject();
  EXPECT_EQ(Str(uart["device"]), "/dev/ttyAMA0");
  for (const char* unknown : {"by_id", "maker", "product", "vid", "pid", "serial_number"}) {
    EXPECT_TRUE(uart[unknown].isNull()) << unknown;
  }

  // The registered port comes last and keeps the number it asked for, 20, although the ports found
  // on the machine end at COM7.
  const QJsonObject simulator = ports[7].toObject();
  EXPECT_EQ(Str(simulator["name"]), "COM20");
  EXPECT_EQ(Str(simulator["device"]), pty.SlavePath());
  EXPECT_EQ(simulator["registered"], QJsonValue(true));
  EXPECT_TRUE(simulator["description"].isNull());

  const QJsonArray leftOut = root["left_out"].toArray();
  ASSERT_EQ(leftOut.size(), 3);
  EXPECT_EQ(Str(leftOut[0].toObject()["device"]), "/dev/ttyS0");
  EXPECT_EQ(Str(leftOut[0].toObject()["reason"]), "the system console");
  for (int i : {1, 2}) {
    const QJsonObject placeholder = leftOut[i].toObject();
    EXPECT_EQ(placeholder.keys(), QStringList({"description", "device", "reason"}));
    EXPECT_EQ(Str(placeholder["device"]), "/dev/ttyS" + std::to_string(i));
    EXPECT_EQ(Str(placeholder["reason"]), "no UART behind it");
  }
  const QJsonArray ignored = root["ignored_links"].toArray();
  ASSERT_EQ(ignored.size(), 1);
  EXPECT_EQ(Str(ignored[0].toObject()["name"]), "COM30");
  EXPECT_EQ(Str(ignored[0].toObject()["target"]), "/dev/null");
  EXPECT_EQ(Str(ignored[0].toObject()["reason"]), "stale: no running program holds it; removed");
}

TEST(JsonStrings, EscapeWhatJsonMustAndReplaceWhatIsNotUtf8) {
  // Each byte that cannot be part of valid UTF-8 becomes a replacement of its own: the overlong
  // pair C0 AF gives two, the three bytes of the surrogate give three, and the four bytes above
  // the last code point give four. The case with a zero byte passes its length, since a string
  // built from the bare literal would end at that byte.
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tline\n", "\"tab\\tline\\n\""},
      {std::string("\x00\x1f", 2), "\"\\u0000\\u001f\""},
      {"\xC3\xB6\xE2\x82\xAC\xF0\x9F\x94\x8C", "\"\xC3\xB6\xE2\x82\xAC\xF0\x9F\x94\x8C\""},
      {"\xFF", "\"\\ufffd\""},
      {"\xC3", "\"\\ufffd\""},                                   // cut short
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::JsonString(c.text), c.json);
    // The string is wrapped in an array because a QJsonDocument holds an array or an object at its
    // top level, not a bare string.
    EXPECT_TRUE(ParseJson("[" + cli::JsonString(c.text) + "]").isArray());
  }
}

// A machine without a serial port: nothing on standard output but the
// empty listing, and on standard error what to check.
class NoPorts : public PortNames, public ::testing::WithParamInterface<cli::PortsFormat> {};

// Finding no port is an answer and not a failure, hence status 0 in both formats.
TEST_P(NoPorts, SaysSoAndWhatToCheckOnStandardError) {
  const serial::SystemRoots empty = {temp_ / "empty-sys", temp_ / "proc", temp_ / "empty-dev"};
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunPortsCommand(out, err, GetParam(), empty), 0);
  // A program reading the JSON still gets a whole document, with empty arrays, while the text form
  // prints nothing at all. The advice goes to the other stream in both cases and so cannot spoil
  // the parsing.
  if (GetParam() == cli::PortsFormat::Json) {
    const QJsonObject root = ParseJson(out.str()).object();
    EXPECT_TRUE(root["ports"].toArray().isEmpty());
    EXPECT_TRUE(root["left_out"].toArray().isEmpty());
  } else {
    EXPECT_EQ(out.str(), "");
  }
  // Position 0 means that the message begins with this line; the hints after it are looked for by
  // single words, which leaves their wording free.
  EXPECT_EQ(err.str().find("no serial ports found\n"), 0u) << err.str();
  for (const char* hint : {"plugged in", "cable", "driver", "`dmesg`"}) {
    EXPECT_NE(err.str().find(hint), std::string::npos) << hint << " in\n" << err.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, NoPorts,
                         ::testing::Values(cli::PortsFormat::Text, cli::PortsFormat::Json),
                         [](const auto& info) {
                           // GoogleTest makes this part of the test's name, so it has to be unique
                           // in the suite and made of letters, digits or underscores.
                           return info.param == cli::PortsFormat::Json ? "Json" : "Text";
                         });

// The watch on a thread of its own, its lines collected for the test.
class Watch : public PortNames {
 protected:
  // Call it once the machine is as the first look should find it. The short default interval keeps
  // the wait for a change small.
  void Start(cli::PortsFormat format = cli::PortsFormat::Text,
             std::chrono::milliseconds interval = 5ms) {
    cli::WatchOptions options{format, interval, roots_};
    // The options are captured by copy because the thread outlives this call. std::jthread passes
    // its own stop token to a callable that takes one first, which is how request_stop reaches
    // WatchPorts.
    thread_ = std::jthread([this, options](std::stop_token stop) {
      const int status = cli::WatchPorts(
          [this](const std::string& line) {
            // The line is stored before the answer is given, so a line refused with false is still
            // seen in lines_.
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
            return writable_;
          },
          stop, options);
      // The status is set under the same lock the waiters hold while they test it; set without the
      // lock, it could slip in between their test and their sleep and the wake-up would be lost.
      std::lock_guard lock(mutex_);
      status_ = status;
      changed_.notify_all();
    });
  }
  // The thread reads the fixture's machine until it has been joined, so the base class may take
  // that down only afterwards.
  void TearDown() override {
    thread_ = {};  // stops and joins it
    PortNames::TearDown();
  }

  // Waits for a line that begins with `start`; its index, or nothing at the
  // deadline. Looks only past the lines already taken.
  std::optional<std::size_t> WaitForLine(const std::string& start,
                                         std::chrono::milliseconds deadline = 5s) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    // The wait also ends when the watch itself has ended, so a watch that died fails the test at
    // once and not after the full deadline. The lines are searched first, so one written just
    // before the end is still found.
    changed_.wait_for(lock, deadline, [&] {
      for (std::size_t i = taken_; i < lines_.size() && !found; ++i) {
        if (lines_[i].starts_with(start)) found = i;
      }
      return found.has_value() || status_.has_value();
    });
    // Taking a line drops those before it from later searches: after a match at index 4 the next
    // search starts at 5. Calls must therefore follow the order in which the lines are written. A
    // failed wait leaves the position as it was.
    if (found) taken_ = *found + 1;
    return found;
  }
  // Returns a copy made under the lock, since the watch may go on appending while the caller
  // reads.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Empty when the deadline passes first. An empty optional equals no status, so comparing the
  // result with a number fails then too.
  std::optional<int> WaitForEnd(std::chrono::milliseconds deadline = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return status_.has_value(); });
    return status_;
  }
  // Affects lines written from now on; called before Start, it makes the very first one fail.
  void StopWriting() {
    std::lock_guard lock(mutex_);
    writable_ = false;
  }

  // Guards lines_, writable_ and status_, which both threads use. taken_ belongs to the test's
  // thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
  bool writable_ = true;
  // Empty for as long as WatchPorts has not returned.
  std::optional<int> status_;
  // Declared last so that it is destroyed first: its destructor joins the thread while the mutex
  // and the lines it uses still exist.
  std::jthread thread_;
};

TEST_F(Watch, NamesTheSimulatorAsItRegistersAndUnregisters) {
  Start();
  // COM7 is the last port of the first look and has no details, so once its line is here the whole
  // first look has been collected.
  ASSERT_TRUE(WaitForLine("present  COM7  /dev/ttyXR3  xr_serial"));
  const std::vector<std::string> present = Lines();
  EXPECT_EQ(present.front(), "present  COM1  /dev/ttyS0  serial");
  // Index 0 is COM1, 1 is COM2, and 2 its first detail. Details are indented by nine columns, the
  // width of "present" and its two spaces, so they line up under the port's name.
  EXPECT_EQ(present[2],
            "         by-id          /dev/serial/by-id/"
            "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  // Kept outside the block, because the simulator is destroyed at the block's end and the line
  // about its removal must still be matched with its path.
  std::string device;
  {
    sim::Options options;
    options.comPort = 9;
    SimPty sim(options);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    device = sim.DevicePath();
    auto added = WaitForLine("added    COM9  " + device + "  registered");
    ASSERT_TRUE(added) << ::testing::PrintToString(Lines());
  }
  EXPECT_TRUE(WaitForLine("removed  COM9  " + device + "  registered"))
      << ::testing::PrintToString(Lines());
}

TEST_F(Watch, AnAdapterPluggedInIsAddedAndThePortsAfterItMove) {
  Start();
  ASSERT_TRUE(WaitForLine("present  COM7"));
  // The USB device is made before the port that refers to it. The watch looks every 5 ms, and in
  // the other order a look could catch ttyUSB1 without its maker and product.
  sysfs_->AddUsbDevice("pci0/usb1/1-4", {"Silicon Labs", "CP2102 USB to UART Bridge Controller",
                                         "10c4", "ea60", "0001"});
  sysfs_->AddTty("ttyUSB1", "pci0/usb1/1-4/1-4:1.0/ttyUSB1");
  // ttyUSB1 sorts between ttyUSB0, COM2, and ttyUSB2, until now COM3. It takes number 3 and each
  // port after it moves up by one.
  auto added = WaitForLine("added    COM3  /dev/ttyUSB1  Silicon Labs CP2102");
  ASSERT_TRUE(added) << ::testing::PrintToString(Lines());
  // Its details follow it, the last one last.
  auto last = WaitForLine("         serial number  0001");
  // Maker, product, USB ids and serial number are the four lines after the heading. Exactly four
  // means that no other event was written in between.
  ASSERT_EQ(last, *added + 4) << ::testing::PrintToString(Lines());
  std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines[*added + 2], "         product        CP2102 USB to UART Bridge Controller");
  EXPECT_EQ(lines[*added + 3], "         USB vid:pid    10c4:ea60");
  EXPECT_TRUE(WaitForLine("moved    COM8  /dev/ttyXR3  xr_serial  (was COM7)"))
      << ::testing::PrintToString(Lines());

  sysfs_->RemoveTty("ttyUSB1");
  EXPECT_TRUE(WaitForLine("removed  COM3  /dev/ttyUSB1"));
  EXPECT_TRUE(WaitForLine("moved    COM7  /dev/ttyXR3  xr_serial  (was COM8)"))
      << ::testing::PrintToString(Lines());
  // The same path back as another adapter is a new device.
  sysfs_->RemoveTty("ttyXR3");
  // Removal and return may both fall between two looks, so that the path never seems to have gone.
  // The watch must still report a removal and an addition, which it can do only by comparing more
  // than the path.
  sysfs_->AddTty("ttyXR3", "platform/xr.1");
  sysfs_->SetDriver("platform/xr.1", "other_serial");
  EXPECT_TRUE(WaitForLine("removed  COM7  /dev/ttyXR3  xr_serial"));
  // The prefix stops before the description, since a look may come after the port is added and
  // before its driver is set.
  EXPECT_TRUE(WaitForLine("added    COM7  /dev/ttyXR3"));
}

TEST_F(Watch, InJsonEachEventIsAnObjectOnALine) {
  Start(cli::PortsFormat::Json);
  ASSERT_TRUE(WaitForLine("{\"schema\": 1, \"event\": \"present\", \"port\": {\"name\": \"COM7\""));
  sysfs_->RemoveTty("ttyUSB0");
  // Without ttyUSB0 the ports behind it move down, the last of them from COM7 to COM6. Waiting for
  // that one means the removal and the other moves are already in.
  ASSERT_TRUE(WaitForLine("{\"schema\": 1, \"event\": \"moved\", \"port\": {\"name\": \"COM6\""));
  // Each line is parsed by itself, as a reader taking the stream line by line would do it. Nothing
  // is plugged in here, so "added" is not among the events accepted.
  for (const std::string& line : Lines()) {
    const QJsonObject event = ParseJson(line).object();
    ASSERT_TRUE(event["port"].isObject()) << line;
    const std::string what = Str(event["event"]);
    EXPECT_TRUE(what == "present" || what == "removed" || what == "moved") << line;
    if (what == "removed") {
      EXPECT_EQ(Str(event["port"].toObject()["device"]), "/dev/ttyUSB0");
    } else if (what == "moved") {
      EXPECT_TRUE(event["was"].isString()) << line;
    }
  }
}

TEST_F(Watch, SleepsBetweenLooksAndEndsAtOnceWhenStopped) {
  // With a day between looks, the end within WaitForEnd's 5 s can come only from a sleep that the
  // stop request interrupts.
  Start(cli::PortsFormat::Text, std::chrono::hours(24));
  ASSERT_TRUE(WaitForLine("present  COM7"));
  // This asks for the stop without joining, so a watch that ignores it fails at the deadline below
  // instead of blocking here.
  thread_.request_stop();
  EXPECT_EQ(WaitForEnd(), 0);
}

TEST_F(Watch, EndsWhenItsLinesCannotBeWritten) {
  // Set before the thread starts; afterwards, some lines of the first look could already have been
  // accepted.
  StopWriting();
  Start();
  EXPECT_EQ(WaitForEnd(), 1);
  EXPECT_EQ(Lines().size(), 1u) << "nothing after the line that failed";
}

// The program itself, ended as a terminal ends it.
class WatchProgram : public ::testing::TestWithParam<int> {};

TEST_P(WatchProgram, ReportsTheSimulatorAndEndsWithStatusZeroOnTheSignal) {
  // mkdtemp writes the name it chose over the X's, so it needs a buffer it may change.
  std::string pattern = (fs::temp_directory_path() / "k4950-watch-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path runtime = pattern;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv has replaced the
  // variable. The variable is set in this process and given to the child, so that both use the
  // same runtime directory.
  const std::optional<std::string> savedRuntime =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  // One simulator there from the start, so that the watch's first look
  // shows and the test knows when it has looked.
  sim::Options first;
  first.comPort = 201;
  SimPty present(first);
  ASSERT_TRUE(present.Started()) << present.Error();
  // The program looks at the real machine, whose own ports may be listed too. The checks therefore
  // wait for the lines of the two simulators and do not compare the whole output.
  ChildProcess watch(K4950_CLI_PATH, {"ports", "--watch"}, {"XDG_RUNTIME_DIR=" + runtime.string()});
  EXPECT_TRUE(watch.WaitForOut("present  COM201  " + present.DevicePath() + "  registered\n", 5s))
      << watch.Out();
  // The hint on how to stop goes to standard error, which leaves standard output to the events.
  EXPECT_TRUE(watch.WaitForErr("Ctrl-C", 5s));
  std::string device;
  {
    sim::Options options;
    options.comPort = 200;
    SimPty sim(options);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    device = sim.DevicePath();
    EXPECT_TRUE(watch.WaitForOut("added    COM200  " + device + "  registered\n", 5s))
        << watch.Out();
  }
  EXPECT_TRUE(watch.WaitForOut("removed  COM200  " + device + "  registered\n", 5s)) << watch.Out();
  // Sent after the removal has been reported, so the signal meets a watch that is running and not
  // one still starting.
  watch.Signal(GetParam());
  const ChildResult result = watch.Wait(5s);
  EXPECT_FALSE(result.timedOut);
  // A signal is the normal way to end a watch, hence 0, where an interrupted transfer ends with
  // 130.
  EXPECT_EQ(result.status, 0) << result.err;

  // Later tests in this process must find the environment as it was; a variable that was not set
  // is unset again, since set but empty is a different state.
  if (savedRuntime) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::error_code ec;
  fs::remove_all(runtime, ec);
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchProgram, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return info.param == SIGINT    ? "Interrupt"
                                  : info.param == SIGTERM ? "Terminate"
                                                          : "HangUp";
                         });

}  // namespace
}  // namespace k4950::testing
