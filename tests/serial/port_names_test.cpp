// Port naming: which texts are COM names, which device each designates (the
// user's link first, then the n-th serial device that sysfs lists, consoles
// left out), and the texts the dialog and `k4950 ports` show for them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "serial/system_link.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/serial/port_names_fixture.h"

namespace k4950::testing {
namespace {

// Checks the path from a port's text to an opened device. The first tables cover the text alone:
// parsing a COM name to its number and telling which texts can name a port. The tests on the
// PortNames fixture then resolve numbers against a fake sysfs and a fake /proc/consoles under
// roots_, with registrations laid over the devices found there. The last groups open a
// pseudo-terminal through the system link to see consoles and placeholders refused. A registration
// holds its name while its object lives, so tests keep it in a local until the last check that
// needs it.
struct ComNameCase {
  const char* text;
  // nullopt means that the text must be rejected, which differs from parsing to some number out of
  // range.
  std::optional<int> number;
};

class ComNames : public ::testing::TestWithParam<ComNameCase> {};

TEST_P(ComNames, ParseAsTheDialogFormsThem) {
  EXPECT_EQ(serial::ParseComName(GetParam().text), GetParam().number);
}

// The range is 1 to 256, so COM256: parses and COM257: does not. One trailing colon is allowed,
// letter case is ignored, and leading zeros, signs and spaces are refused, so a number has one
// spelling apart from case and colon. "#OM1" catches careless case folding: '#' (0x23) and 'C'
// (0x43) share their low five bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ComNames,
    ::testing::Values(ComNameCase{"COM1:", 1}, ComNameCase{"COM1", 1}, ComNameCase{"COM9:", 9},
                      ComNameCase{"COM10:", 10}, ComNameCase{"COM100", 100},
                      ComNameCase{"COM256:", 256}, ComNameCase{"COM0:", std::nullopt},
                      ComNameCase{"COM257:", std::nullopt}, ComNameCase{"COM999", std::nullopt},
                      ComNameCase{"COM1000", std::nullopt}, ComNameCase{"COMx:", std::nullopt},
                      ComNameCase{"", std::nullopt}, ComNameCase{"COM", std::nullopt},
                      ComNameCase{"COM:", std::nullopt}, ComNameCase{"COM01", std::nullopt},
                      ComNameCase{"COM001:", std::nullopt}, ComNameCase{"com1", 1},
                      ComNameCase{"Com1:", 1}, ComNameCase{"cOm256", 256},
                      ComNameCase{"com0", std::nullopt}, ComNameCase{"com012", std::nullopt},
                      ComNameCase{"C0M1", std::nullopt}, ComNameCase{"#OM1", std::nullopt},
                      ComNameCase{" COM1", std::nullopt}, ComNameCase{"COM1 ", std::nullopt},
                      ComNameCase{"COM1::", std::nullopt}, ComNameCase{"COM+1", std::nullopt},
                      ComNameCase{"COM-1", std::nullopt}, ComNameCase{"COM1a", std::nullopt},
                      ComNameCase{"/dev/ttyS0", std::nullopt}));

// What can never name a port is known from the text alone, whatever is
// plugged in.
struct PortTextCase {
  const char* text;
  // True expects no problem to be reported; false expects a message that quotes the text.
  bool good;
};

class PortTexts : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(PortTexts, AreTheThreeFormsAndNothingElse) {
  const auto problem = serial::PortNameProblem(GetParam().text);
  if (GetParam().good) {
    EXPECT_FALSE(problem) << *problem;
  } else {
    // An ASSERT rather than an EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(GetParam().text), std::string::npos) << *problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortTexts,
    ::testing::Values(PortTextCase{"COM1", true}, PortTextCase{"com12:", true},
                      PortTextCase{"socket://127.0.0.1:4000", true},
                      PortTextCase{"rfc2217://localhost:2217", true},
                      PortTextCase{"socket://127.0.0.1", false}, PortTextCase{"COM0", false},
                      PortTextCase{"COM257", false}, PortTextCase{"COM012", false},
                      PortTextCase{" COM12", false}, PortTextCase{"COM12 ", false},
                      PortTextCase{"", false}, PortTextCase{"ttyUSB0", false},
#ifdef _WIN32
                      PortTextCase{"\\\\.\\COM300", true}, PortTextCase{"\\\\.\\", false},
                      PortTextCase{"/dev/ttyUSB0", false}
#else
                      PortTextCase{"/dev/ttyUSB0", true}, PortTextCase{"dev/ttyUSB0", false},
                      PortTextCase{"\\\\.\\COM3", false}
#endif
                      ));

// Shares its name with the parameterized suite without a clash, since googletest registers that
// one as Table/ComNames. Both ends of the range are included, and the colon is added to cover the
// longer form of each entry.
TEST(ComNames, EveryEntryOfThePortListParsesBackToItsNumber) {
  for (int n = serial::kFirstComPort; n <= serial::kLastComPort; ++n) {
    ASSERT_EQ(serial::ParseComName(serial::ComEntryText(n) + ":"), n);
  }
}

TEST_F(PortNames, DevicesComeInTheirStableOrderWithDescriptions) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const SerialDevice& d : Devices()) found.emplace_back(d.path, d.description);
  // The order is by kind of device, then by number, so ttyUSB2 precedes ttyUSB10 where a plain
  // text sort would reverse them. Position decides the COM number: ttyS0 is COM1, ttyUSB0 is COM2,
  // and so on to ttyXR3 as COM7. Other tests here rely on these positions.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dev/ttyS0", "serial"},
      {"/dev/ttyUSB0", "FTDI FT232R USB UART"},
      {"/dev/ttyUSB2", "FTDI FT232R USB UART"},
      {"/dev/ttyUSB10", "FTDI FT232R USB UART"},
      {"/dev/ttyACM0", "Raspberry Pi Pico"},
      {"/dev/ttyAMA0", "uart-pl011"},
      {"/dev/ttyXR3", "xr_serial"},
  };
  EXPECT_EQ(found, expected);
  // With no console in the default setup, nothing is missing from the list above.
  EXPECT_TRUE(serial::DiscoverConsoles(roots_).empty());
}

TEST_F(PortNames, AUsbAdapterIsDescribedByWhatItsDeviceReportsAndItsStablePath) {
  const auto devices = Devices();
  // Indexes up to 4 are read below, so a shorter list has to stop the test here.
  ASSERT_GE(devices.size(), 5u);
  const serial::DeviceDetails& ftdi = devices[1].details;
  EXPECT_EQ(devices[1].path, "/dev/ttyUSB0");
  EXPECT_EQ(ftdi.maker, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.usbId, "0403:6001");
  EXPECT_EQ(ftdi.serialNumber, "A50285BI");
  EXPECT_EQ(ftdi.stablePath, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  // Another port of the same chip: the same device, no link of its own.
  EXPECT_EQ(devices[2].details.usbId, "0403:6001");
  EXPECT_EQ(devices[2].details.stablePath, "");
  // A device that reports only its strings.
  const serial::DeviceDetails& pico = devices[4].details;
  EXPECT_EQ(devices[4].path, "/dev/ttyACM0");
  EXPECT_EQ(pico.maker, "Raspberry Pi");
  EXPECT_EQ(pico.product, "Pico");
  EXPECT_EQ(pico.usbId, "");
  EXPECT_EQ(pico.serialNumber, "");
  // A UART on the board has none of it.
  EXPECT_EQ(devices[0].details, serial::DeviceDetails{});
  // COM numbers start at 1 and the vector at 0, so COM2 is devices[1], and resolving must carry
  // its details along unchanged.
  EXPECT_EQ(serial::ResolveComPort(2, devices)->details, ftdi);
}

// Adds links to the fake by-id folder before discovery runs. A link is matched to a listed device
// by its target, so one to the absent ttyUSB9 and one leading out of the device folder must leave
// no trace in the result.
TEST_F(PortNames, StablePathsAreReadAsWrittenAndOnlyForDevicesUnderDev) {
  sysfs_->AddStablePath("usb-Raspberry_Pi_Pico_E660-if00", "ttyACM0");
  sysfs_->AddStablePath("a-link-to-nothing", "ttyUSB9");
  // Outside the device folder: no device of ours.
  fs::create_symlink("../../../etc/passwd", temp_ / "dev/serial/by-id/outside");
  // Two links to one device: the first by name is taken.
  sysfs_->AddStablePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-alias", "ttyUSB0");
  std::vector<std::string> stable;
  for (const SerialDevice& d : Devices()) stable.push_back(d.details.stablePath);
  // One entry per device in discovery order, so only positions 1 (ttyUSB0) and 4 (ttyACM0) carry a
  // path. The alias name extends the first link's name and therefore sorts after it, which is why
  // the shorter one is expected.
  EXPECT_EQ(stable, (std::vector<std::string>{
                        "", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "",
                        "", "/dev/serial/by-id/usb-Raspberry_Pi_Pico_E660-if00", "", ""}));
}

TEST_F(PortNames, TheOpenedListNamesWhatEachEntryDesignates) {
  // The pseudo-terminal supplies a real character device for COM9 to point to; it has to stay open
  // while the texts are formed.
  PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  os::OsError error;
  auto registration = serial::RegisterComPort(9, pty.SlavePath(), error);
  ASSERT_TRUE(registration) << error.text;
  const auto devices = Devices();
  // Drops the leading /dev/, so /dev/pts/3 would be shown as pts/3.
  const std::string pts = pty.SlavePath().substr(std::string("/dev/").size());
  // The text prefers the product name alone (no "FTDI" for COM2) and falls back to the
  // description, as for ttyS0. A registered name shows as the simulator. COM8 and COM256 lie
  // beyond the seven devices and are not registered, so the bare name remains.
  const std::pair<int, std::string> expected[] = {
      {1, "COM1 serial (ttyS0)"},
      {2, "COM2 FT232R USB UART (ttyUSB0)"},
      {5, "COM5 Pico (ttyACM0)"},
      {6, "COM6 uart-pl011 (ttyAMA0)"},
      {9, "COM9 simulator (" + pts + ")"},
      {8, "COM8"},
      {256, "COM256"},
  };
  for (const auto& [number, text] : expected) {
    EXPECT_EQ(serial::ComListText(number, devices), text);
  }
}

TEST(ShortDeviceNames, AreTheNamesUnderTheDeviceFolder) {
  EXPECT_EQ(serial::ShortDeviceName("/dev/ttyUSB0"), "ttyUSB0");
  EXPECT_EQ(serial::ShortDeviceName("/dev/pts/3"), "pts/3");
  EXPECT_EQ(serial::ShortDeviceName("\\\\.\\COM12"), "COM12");
  EXPECT_EQ(serial::ShortDeviceName("/tmp/link"), "/tmp/link");
  EXPECT_EQ(serial::ShortDeviceName("/dev/"), "/dev/");
}

TEST_F(PortNames, TheUsersLinkWinsOverTheNthDeviceWhileItsRegistrationLives) {
  // Discovered once and reused throughout, so differences between the resolutions below come from
  // the registration and not from the device list.
  const auto devices = Devices();
  os::OsError error;
  auto registration = serial::RegisterComPort(2, "/dev/null", error);
  ASSERT_TRUE(registration) << error.text;
  struct stat st {};
  ASSERT_EQ(::stat(PortsDir().c_str(), &st), 0);
  // The mask drops the file type bits that stat also returns. Registering must leave the directory
  // open to its owner alone, because links in a directory with wider permissions are not followed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto com1 = serial::ResolveComPort(1, devices);
  auto com2 = serial::ResolveComPort(2, devices);
  auto com3 = serial::ResolveComPort(3, devices);
  // Guards the dereferences that follow.
  ASSERT_TRUE(com1 && com2 && com3);
  EXPECT_EQ(com1->device, "/dev/ttyS0");
  EXPECT_EQ(com2->device, "/dev/null");
  EXPECT_EQ(com2->description, serial::kRegisteredDescription);
  // The registration covers the second device without shifting the rest: COM3 is still the third
  // device, not the second.
  EXPECT_EQ(com3->device, "/dev/ttyUSB2");
  EXPECT_EQ(serial::ResolveComPort(7, devices)->device, "/dev/ttyXR3");
  EXPECT_FALSE(serial::ResolveComPort(8, devices));

  EXPECT_EQ(serial::DescribeComPort(2, devices), "/dev/null (registered)");
  EXPECT_EQ(serial::DescribeComPort(3, devices), "/dev/ttyUSB2, FTDI FT232R USB UART");
  EXPECT_EQ(serial::DescribeComPort(8, devices), "COM8 designates no serial device");

  // An orderly release removes both the link and its lock file, and COM2 falls back to the second
  // device at once.
  registration.Release();
  EXPECT_EQ(serial::ResolveComPort(2, devices)->device, "/dev/ttyUSB0");
  EXPECT_FALSE(Exists(PortsDir() / "COM2"));
  EXPECT_FALSE(Exists(PortsDir() / "COM2.lock"));
}

// The fallback is built from the effective user id, so uid 1000 gets /tmp/k4950-1000/ports.
TEST_F(PortNames, PortsDirFallsBackToAPerUserTemporaryDirectory) {
  EXPECT_EQ(serial::RuntimePortsDir(), PortsDir());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(serial::RuntimePortsDir(),
            fs::path("/tmp") / ("k4950-" + std::to_string(::geteuid())) / "ports");
}

TEST_F(PortNames, PortsCommandListsWhatResolves) {
  os::OsError error;
  auto registration = serial::RegisterComPort(200, "/dev/null", error);
  ASSERT_TRUE(registration) << error.text;
  const std::string out = Ports();
  // Position 0 requires the listing to begin with these two lines, with nothing printed before
  // them.
  EXPECT_EQ(out.find("COM1  /dev/ttyS0  serial\nCOM2  /dev/ttyUSB0  FTDI FT232R USB UART\n"), 0u)
      << out;
  // COM200 is far past the discovered devices and is listed because it is registered, while COM256
  // resolves to nothing and gets no line. A live link also produces no "Ignored" note.
  EXPECT_NE(out.find("COM200  /dev/null  registered\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("COM256"), std::string::npos) << out;
  EXPECT_EQ(out.find("Ignored"), std::string::npos) << out;
}
// How the system tells of its consoles, and which serial device that makes
// one.
struct ConsoleCase {
  // Becomes part of the test's name through the generator lambda, so it may hold only letters,
  // digits and underscores.
  const char* label;
  const char* procConsoles;  // /proc/consoles
  const char* active;        // /sys/class/tty/console/active, nullptr for none
  // Compared as a whole vector with what discovery returns, so the paths must be in discovery
  // order.
  std::vector<std::string> leftOut;
};

// PortNames already brings the googletest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second one.
class Consoles : public PortNames, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(Consoles, AreLeftOutOfTheNumberingAndShownAsSuch) {
  WriteProcConsoles(GetParam().procConsoles);
  if (GetParam().active)
    sysfs_->Write(roots_.sysfs / "class/tty/console/active", GetParam().active);
  const std::vector<std::string> all = {"/dev/ttyS0",    "/dev/ttyUSB0", "/dev/ttyUSB2",
                                        "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyAMA0",
                                        "/dev/ttyXR3"};
  // Removes the consoles from the full list and keeps its order, which is also the order of
  // numbering.
  std::vector<std::string> expected;
  for (const std::string& path : all) {
    if (std::find(GetParam().leftOut.begin(), GetParam().leftOut.end(), path) ==
        GetParam().leftOut.end()) {
      expected.push_back(path);
    }
  }
  EXPECT_EQ(Paths(Devices()), expected);
  const auto consoles = serial::DiscoverConsoles(roots_);
  EXPECT_EQ(Paths(consoles), GetParam().leftOut);
  const std::string out = Ports();
  // The numbering closes up over a console: when ttyS0 is left out, COM1 is ttyUSB0.
  EXPECT_EQ(out.find("COM1  " + expected.front() + "  "), 0u) << out;
  for (const SerialDevice& console : consoles) {
    EXPECT_NE(out.find("Left out: " + console.path + "  " + console.description +
                       "  (the system console)\n"),
              std::string::npos)
        << out;
    // Numbered lines have two spaces before the path, but "Left out: " ends in one, so this search
    // does not hit the line just checked.
    EXPECT_EQ(out.find("  " + console.path + "  "), std::string::npos) << "numbered:\n" << out;
  }
}

// An E among the flags marks an enabled console; without it, ttyS0 stays numbered. The device is
// found by its major and minor numbers, as uart0 at 166:0 shows by leading to ttyACM0, while the
// virtual console tty0 matches no serial device. The sysfs file is a second source, and "Several"
// needs the findings of both combined.
INSTANTIATE_TEST_SUITE_P(
    Announced, Consoles,
    ::testing::Values(ConsoleCase{"EnabledInProc",
                                  "ttyS0                -W- (EC  p a)    4:64\n",
                                  nullptr,
                                  {"/dev/ttyS0"}},
                      ConsoleCase{"BesideAVirtualConsole",
                                  "tty0                 -WU (E  p  )    4:7\n"
                                  "ttyS0                -W- (EC  p a)    4:64\n",
                                  nullptr,
                                  {"/dev/ttyS0"}},
                      ConsoleCase{"ByNumberUnderAnotherName",
                                  "uart0                -W- (EC  p a)    166:0\n",
                                  nullptr,
                                  {"/dev/ttyACM0"}},
                      ConsoleCase{"ActiveInSysfs", "", "tty0 ttyUSB2", {"/dev/ttyUSB2"}},
                      ConsoleCase{
                          "NotEnabled", "ttyS0                -W- (   p a)    4:64\n", nullptr, {}},
                      ConsoleCase{"Several",
                                  "ttyS0                -W- (EC  p a)    4:64\n",
                                  "ttyAMA0",
                                  {"/dev/ttyS0", "/dev/ttyAMA0"}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return info.param.label; });

// A console is refused however it is named: the link under test is given a
// fake /proc/consoles whose console is this pseudo-terminal.
struct ConsoleName {
  const char* label;
  const char* name;  // "{pty}" stands for the pseudo-terminal's path
};

class ConsoleNames : public PortNames, public ::testing::WithParamInterface<ConsoleName> {};

TEST_P(ConsoleNames, AreRefusedWithTheDeviceNamed) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  struct stat node {};
  ASSERT_EQ(::stat(pty.SlavePath().c_str(), &node), 0);
  // The line is called ttyS0 but carries the pseudo-terminal's numbers, taken from st_rdev, the
  // device that the node stands for. The refusal must thus match by number, and its text gives
  // both the path opened and the console's name.
  WriteProcConsoles("ttyS0                -W- (EC  p a)    " + std::to_string(major(node.st_rdev)) +
                    ":" + std::to_string(minor(node.st_rdev)) + "\n");
  os::OsError error;
  // Registering a console is accepted; the refusal comes when the port is opened, and the ports
  // listing shows it beside COM9.
  auto registration = serial::RegisterComPort(9, pty.SlavePath(), error);
  ASSERT_TRUE(registration) << error.text;

  std::string name = GetParam().name;
  if (name == "{pty}") name = pty.SlavePath();
  serial::OpenResult result = serial::MakeSystemSerialLink({}, roots_)->OpenPort(name, {});
  EXPECT_EQ(result.outcome, serial::OpenOutcome::OpenFailed);
  EXPECT_EQ(result.port, nullptr);
  const std::string reason = pty.SlavePath() + " is the system console (/dev/ttyS0)";
  EXPECT_NE(result.error.text.find(reason), std::string::npos) << result.error.text;
  EXPECT_NE(Ports().find("COM9  " + pty.SlavePath() + "  refused: " + reason + "\n"),
            std::string::npos)
      << Ports();
  // The same terminal, no longer the console, opens as any other.
  WriteProcConsoles("");
  // Only the console table has changed and the registration still lives, so success here shows
  // that the table caused the refusal.
  result = serial::MakeSystemSerialLink({}, roots_)->OpenPort(name, {});
  EXPECT_EQ(result.outcome, serial::OpenOutcome::Opened) << result.error.text;
}

// The path goes straight to the device, whereas COM9: first passes through the registration, and
// both must meet the same check.
INSTANTIATE_TEST_SUITE_P(ByPathAndByLink, ConsoleNames,
                         ::testing::Values(ConsoleName{"ByPath", "{pty}"},
                                           ConsoleName{"ByLink", "COM9:"}),
                         [](const ::testing::TestParamInfo<ConsoleName>& info) {
                           return info.param.label;
                         });

// ttyS nodes with no UART behind them: left out of the numbering as such,
// unless one is the console, which is what the listing says of it then.
TEST_F(PortNames, PlaceholdersAreLeftOutAsHavingNoUart) {
  EXPECT_EQ(Paths(serial::DiscoverPlaceholders(roots_)),
            (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS2"}));
  // A refusal is given for a ttyS node without a UART; a ttyS node that has one, and a device of
  // another kind, yield nullopt.
  EXPECT_EQ(serial::PlaceholderRefusal("/dev/ttyS2", roots_), "no UART behind /dev/ttyS2");
  EXPECT_EQ(serial::PlaceholderRefusal("/dev/ttyS0", roots_), std::nullopt);
  EXPECT_EQ(serial::PlaceholderRefusal("/dev/ttyUSB0", roots_), std::nullopt);

  // 4:65 is ttyS1, one minor number after ttyS0 at 4:64. It must move from the placeholders to the
  // consoles rather than appear in both.
  WriteProcConsoles("ttyS1                -W- (EC  p a)    4:65\n");
  EXPECT_EQ(Paths(serial::DiscoverConsoles(roots_)), std::vector<std::string>{"/dev/ttyS1"});
  EXPECT_EQ(Paths(serial::DiscoverPlaceholders(roots_)), std::vector<std::string>{"/dev/ttyS2"});
  const std::string out = Ports();
  // One search spans both lines, so it also fixes their order and adjacency: consoles first, then
  // placeholders. No description stands between path and reason here.
  EXPECT_NE(out.find("Left out: /dev/ttyS1  (the system console)\n"
                     "Left out: /dev/ttyS2  (no UART behind it)\n"),
            std::string::npos)
      << out;
}

// A placeholder is refused before it is opened, however it is named: here a
// pseudo-terminal stands in for it, under the device number that the fake
// sysfs gives a placeholder ttyS7.
class PlaceholderNames : public PortNames, public ::testing::WithParamInterface<ConsoleName> {};

TEST_P(PlaceholderNames, AreRefusedAsHavingNoUart) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  struct stat node {};
  ASSERT_EQ(::stat(pty.SlavePath().c_str(), &node), 0);
  // Gives the fake ttyS7 the pseudo-terminal's device number, so the opened node is recognised by
  // number although its path is different. The returned folder is where the type file goes.
  const fs::path tty = sysfs_->AddTty(
      "ttyS7", "platform/serial8250",
      std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev)));
  // Type 0 is what makes ttyS7 a placeholder; rewriting this one file below is enough to let the
  // same name open.
  sysfs_->Write(tty / "type", "0");
  os::OsError error;
  auto registration = serial::RegisterComPort(9, pty.SlavePath(), error);
  ASSERT_TRUE(registration) << error.text;

  std::string name = GetParam().name;
  if (name == "{pty}") name = pty.SlavePath();
  serial::OpenResult result = serial::MakeSystemSerialLink({}, roots_)->OpenPort(name, {});
  EXPECT_EQ(result.outcome, serial::OpenOutcome::OpenFailed);
  EXPECT_EQ(result.port, nullptr);
  // Names the path that was asked for, then in parentheses the sysfs device it was matched to.
  const std::string reason = "no UART behind " + pty.SlavePath() + " (/dev/ttyS7)";
  EXPECT_NE(result.error.text.find(reason), std::string::npos) << result.error.text;
  EXPECT_NE(Ports().find("COM9  " + pty.SlavePath() + "  refused: " + reason + "\n"),
            std::string::npos)
      << Ports();
  // With a UART found behind it (its type known), it opens as any other.
  sysfs_->Write(tty / "type", "4");
  result = serial::MakeSystemSerialLink({}, roots_)->OpenPort(name, {});
  EXPECT_EQ(result.outcome, serial::OpenOutcome::Opened) << result.error.text;
}

INSTANTIATE_TEST_SUITE_P(ByPathAndByLink, PlaceholderNames,
                         ::testing::Values(ConsoleName{"ByPath", "{pty}"},
                                           ConsoleName{"ByLink", "COM9:"}),
                         [](const ::testing::TestParamInfo<ConsoleName>& info) {
                           return info.param.label;
                         });

// Called without the fake roots, so the answer for /dev/console must hold whatever consoles the
// machine running the test has.
TEST(SystemConsole, DevConsoleIsAlwaysOne) {
  EXPECT_EQ(serial::SystemConsoleRefusal("/dev/console"), "/dev/console is the system console");
  EXPECT_EQ(serial::SystemConsoleRefusal("/dev/null"), std::nullopt);
}

}  // namespace
}  // namespace k4950::testing
