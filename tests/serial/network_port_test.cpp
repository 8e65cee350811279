// The network port: its names, the Telnet framing and the RFC 2217
// settings as a server sees them, and every way an open fails, against a
// fake serial server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <future>
#include <thread>

#include "cli/port_set.h"
#include "serial/network_names.h"
#include "serial/network_port.h"
#include "serial/port_names.h"
#include "tests/serial/fake_serial_server.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;
using serial::NetworkProtocol;
using serial::OpenOutcome;
using Behaviour = FakeSerialServer::Behaviour;
using Clock = std::chrono::steady_clock;

// Both the default limit for an open and the time that the time-out tests sit through, so they can
// check that an open lasts at least this long.
constexpr auto kShort = 300ms;

// The link is a temporary that dies when this statement ends, so a port it hands back has to work
// without it.
serial::OpenResult Open(const std::string& name, std::stop_token stop = {},
                        std::chrono::milliseconds timeout = kShort) {
  return serial::MakeNetworkSerialLink({timeout})->OpenPort(name, std::move(stop));
}

// The ascending order matters to the wire checks: CR (0x0d) is followed by 0x0e, and when two
// copies are joined 0xff is followed by 0x00. The counter is an int because an eight-bit one would
// wrap before it reached 256.
std::string AllByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// ---- names

struct NameCase {
  std::string text;
  // When this is false the test reads only `text`; the fields below keep their defaults and are
  // not compared.
  bool valid = true;
  NetworkProtocol protocol = NetworkProtocol::Rfc2217;
  std::string host;
  std::uint16_t port = 0;
  std::string spelled;
  // Host and port joined by a hyphen, with the colons of an IPv6 address turned into underscores:
  // "::1" and 65535 give "__1-65535".
  std::string fileField;
};

NameCase Bad(std::string text) {
  NameCase c;
  c.text = std::move(text);
  c.valid = false;
  return c;
}

class NetworkNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkNames, ParseAsTheUserMeantOrSayWhyNot) {
  const NameCase& c = GetParam();
  std::string problem;
  const auto parsed = serial::ParseNetworkPortName(c.text, problem);
  // This has to be an ASSERT, because the checks further down dereference `parsed`.
  ASSERT_EQ(parsed.has_value(), c.valid) << c.text << ": " << problem;
  EXPECT_TRUE(serial::IsNetworkPortName(c.text));
  if (!c.valid) {
    // The message has to quote the name exactly as it was given.
    EXPECT_NE(problem.find(c.text), std::string::npos) << problem;
    EXPECT_FALSE(serial::ResolvePortName(c.text)) << "a malformed name resolved";
    return;
  }
  EXPECT_EQ(parsed->protocol, c.protocol);
  EXPECT_EQ(parsed->host, c.host);
  EXPECT_EQ(parsed->port, c.port);
  EXPECT_EQ(serial::NetworkPortText(*parsed), c.spelled);
  EXPECT_EQ(serial::NetworkFileField(*parsed), c.fileField);
  const auto resolved = serial::ResolvePortName(c.text);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->device, c.spelled);
  // What the command line calls it, and what {port} makes of it.
  const cli::GivenPort given = cli::ParsePort(c.text, {});
  EXPECT_EQ(given.label, c.spelled);
  EXPECT_EQ(given.fileField, c.fileField);
}

// The accepted ports include both ends of the range, 1 and 65535, and the refused ones lie just
// outside it, 0 and 65536. An IPv6 address needs its brackets, since in "::1:4001" nothing tells
// the port from the address, and brackets around a plain host name are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Forms, NetworkNames,
    ::testing::Values(
        NameCase{"rfc2217://pi.local:4001", true, NetworkProtocol::Rfc2217, "pi.local", 4001,
                 "rfc2217://pi.local:4001", "pi.local-4001"},
        NameCase{"RFC2217://10.0.0.7:2000", true, NetworkProtocol::Rfc2217, "10.0.0.7", 2000,
                 "rfc2217://10.0.0.7:2000", "10.0.0.7-2000"},
        NameCase{"socket://host:1", true, NetworkProtocol::RawTcp, "host", 1, "socket://host:1",
                 "host-1"},
        NameCase{"socket://[::1]:65535", true, NetworkProtocol::RawTcp, "::1", 65535,
                 "socket://[::1]:65535", "__1-65535"},
        NameCase{"rfc2217://[fe80::1:2]:4001", true, NetworkProtocol::Rfc2217, "fe80::1:2", 4001,
                 "rfc2217://[fe80::1:2]:4001", "fe80__1_2-4001"},
        Bad("rfc2217://host"), Bad("rfc2217://host:"),
        Bad("rfc2217://:4001"), Bad("rfc2217://host:0"),
        Bad("rfc2217://host:65536"), Bad("rfc2217://host:40x"),
        Bad("rfc2217://host:4001?logging=debug"),
        Bad("rfc2217://host:4001/x"), Bad("rfc2217://::1:4001"),
        Bad("rfc2217://[::1:4001"), Bad("rfc2217://[host]:4001"),
        Bad("telnet://host:23"), Bad("socket://ho st:23")));

// The last two are near misses: "socket:/x:1" has one slash too few, and "://x:1" has no scheme.
TEST(NetworkNamesApart, OtherNamesAreNoNetworkNames) {
  for (const char* name : {"COM3", "/dev/ttyUSB0", "\\\\.\\COM3", "socket:/x:1", "://x:1"}) {
    EXPECT_FALSE(serial::IsNetworkPortName(name)) << name;
  }
}

// ---- the bytes

class NetworkBytes : public ::testing::TestWithParam<Behaviour> {};

TEST_P(NetworkBytes, EveryByteValuePassesBothWaysAsItIs) {
  FakeSerialServer server(GetParam());
  auto opened = Open(server.Name());
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  auto& port = *opened.port;
  // Twice: 0xFF and CR in a run and on their own.
  const std::string values = AllByteValues() + AllByteValues();
  for (char c : values) ASSERT_TRUE(port.TransmitByte(static_cast<std::uint8_t>(c)));
  ASSERT_TRUE(port.FlushOutput()) << port.LastError().text;
  // The server is expected to return the data with the Telnet framing already undone, so the same
  // comparison serves both protocols.
  EXPECT_EQ(server.Receive(values.size(), 5s), values);

  server.Send(values);
  std::string got;
  // A read that succeeds with a count of 0 means that nothing has arrived yet. Only then does the
  // loop wait, and if nothing comes within 2 s it gives up, so that missing bytes show in the
  // comparison below instead of hanging the test.
  while (got.size() < values.size()) {
    std::uint8_t byte = 0;
    std::size_t count = 0;
    ASSERT_TRUE(port.ReadByteNoWait(byte, count)) << port.LastError().text;
    if (count == 1) {
      got.push_back(static_cast<char>(byte));
    } else if (port.WaitForInput(2s) != serial::WaitResult::Ready) {
      break;
    }
  }
  EXPECT_EQ(got, values);

  if (GetParam() == Behaviour::Rfc2217) {
    // On the wire 0xFF is doubled, and CR goes without the NUL that Telnet
    // adds outside binary mode.
    const std::string wire = server.Wire();
    const std::string data = wire.substr(wire.find('\0'));
    // 0x0e is the value sent right after CR, so finding the two side by side shows that nothing
    // was put between them.
    EXPECT_NE(data.find("\r\x0e"), std::string::npos);
    // The length is given because a plain literal would end at its NUL and the search would then
    // find any CR.
    EXPECT_EQ(data.find(std::string("\r\0", 2)), std::string::npos);
    EXPECT_NE(data.find("\xfe\xff\xff\x00"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, NetworkBytes,
                         ::testing::Values(Behaviour::Rfc2217, Behaviour::Raw),
                         [](const auto& info) {
                           return info.param == Behaviour::Raw ? "RawTcp" : "Rfc2217";
                         });

// The line pacer holds in both forms: the bytes of a flush can never leave
// the server's line faster than 1440 a second.
TEST(NetworkPace, AFlushReturnsNoSoonerThanTheLineCanCarryTheBytes) {
  for (Behaviour behaviour : {Behaviour::Rfc2217, Behaviour::Raw}) {
    FakeSerialServer server(behaviour);
    auto opened = Open(server.Name());
    ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
    // Taken after the open, so that the time spent connecting and negotiating cannot count towards
    // the line time.
    const auto start = Clock::now();
    for (int i = 0; i < 144; ++i) ASSERT_TRUE(opened.port->TransmitByte('#'));
    ASSERT_TRUE(opened.port->FlushOutput());
    // 144 bytes at 1440 a second take 100 ms, although a local socket would accept them almost at
    // once.
    EXPECT_GE(Clock::now() - start, serial::LineTime(144));
    EXPECT_EQ(server.Receive(144, 5s).size(), 144u);
  }
}

// ---- RFC 2217 as the server sees it

TEST(Rfc2217Settings, TheLineIsSetAndTheBuffersPurgedBeforeTheFirstByte) {
  FakeSerialServer server(Behaviour::Rfc2217);
  auto opened = Open(server.Name());
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  ASSERT_TRUE(opened.port->WriteByte('.'));
  ASSERT_TRUE(opened.port->FlushOutput());
  // TCP keeps the order, so once this byte has arrived the server has also received whatever was
  // sent before it, and the list of commands read next is complete.
  ASSERT_EQ(server.Receive(1, 5s), ".");
  std::vector<std::vector<std::uint8_t>> sent;
  for (const auto& command : server.Commands()) {
    EXPECT_EQ(command.dataBefore, 0u) << "a setting came after the first probe";
    sent.push_back(command.bytes);
  }
  // The first number is the RFC 2217 command and the rest is its value. The rate is four bytes,
  // high byte first: 0x3840 is 14400. The mask 0x1e is 2 + 4 + 8 + 16: overrun, parity, framing
  // and break. Comparing the whole list also fixes the order and rules out extra commands.
  const std::vector<std::vector<std::uint8_t>> expected = {
      {1, 0, 0, 0x38, 0x40},  // 14400 baud
      {2, 8},                 // 8 data bits
      {3, 1},                 // no parity
      {4, 1},                 // one stop bit
      {5, 1},                 // no flow control
      {5, 8},                 // DTR on
      {5, 11},                // RTS on
      {10, 0x1e},             // line errors notified
      {12, 3},                // both buffers purged
  };
  EXPECT_EQ(sent, expected);
  // The negotiation: binary and suppress-go-ahead both ways, the COM port
  // option offered.
  const std::string wire = server.Wire();
  // Each is IAC (0xff), then WILL (0xfb) or DO (0xfd), then the option: 0 is binary, 3
  // suppress-go-ahead and 0x2c, or 44, the COM port option.
  for (const char* option : {"\xff\xfb\x00", "\xff\xfd\x00", "\xff\xfb\x03", "\xff\xfd\x03",
                             "\xff\xfb\x2c"}) {
    // The explicit length keeps the option byte 0, which would otherwise end the string after two
    // bytes.
    EXPECT_NE(wire.find(std::string(option, 3)), std::string::npos);
  }
}

TEST(Rfc2217Settings, StopPurgesTheServersBuffersAsThePortCloses) {
  FakeSerialServer server(Behaviour::Rfc2217);
  std::stop_source stop;
  auto opened = Open(server.Name(), stop.get_token());
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  // Opening already sends the same purge command, so the count is what tells the one sent on
  // closing from the earlier one.
  const std::size_t before = server.Commands().size();
  // The stop comes before the close: the token handed to the open still matters for the open port,
  // and it is what makes closing purge the server's buffers.
  stop.request_stop();
  opened.port->ClosePort();
  ASSERT_TRUE(server.WaitForMoreCommands(before, 5s));
  const auto commands = server.Commands();
  EXPECT_EQ(commands.back().bytes, (std::vector<std::uint8_t>{12, 3}));
}

TEST(Rfc2217Settings, AServerThatKeepsAnotherRateIsASettingsFailureNamingIt) {
  FakeSerialServer server(Behaviour::KeepsRate, 9600);
  auto opened = Open(server.Name());
  EXPECT_EQ(opened.outcome, OpenOutcome::WriteSettingsFailed);
  EXPECT_NE(opened.error.text.find("9600 baud"), std::string::npos) << opened.error.text;
  // A failed open hands back no port, even though the connection itself had been made.
  EXPECT_FALSE(opened.port);
}

TEST(Rfc2217Settings, UnacknowledgedModemLinesAreNoError) {
  FakeSerialServer server(Behaviour::NoModemAnswers);
  auto opened = Open(server.Name());
  EXPECT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
}

TEST(Rfc2217Lines, ALineStateErrorLatchesAndDropsWhatCameWithIt) {
  FakeSerialServer server(Behaviour::Rfc2217);
  auto opened = Open(server.Name());
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  server.Send("ab");
  server.SendLineState(0x10);  // a break
  // The bytes before the report may be handed over, as a UART's would
  // before its error is counted; from the report on, every read fails.
  std::uint8_t byte = 0;
  std::size_t count = 0;
  std::size_t handed = 0;
  bool failed = false;
  // Bounds the loop in case the report never turns into a failed read.
  const auto end = Clock::now() + 2s;
  while (!failed && Clock::now() < end) {
    failed = !opened.port->ReadByteNoWait(byte, count);
    if (!failed && count == 1) ++handed;
    // The result of the wait is ignored on purpose, because the next read shows whether the port
    // has failed.
    if (!failed && count == 0) opened.port->WaitForInput(200ms);
  }
  EXPECT_LE(handed, 2u);
  EXPECT_TRUE(failed);
  EXPECT_NE(opened.port->LastError().text.find("break"), std::string::npos)
      << opened.port->LastError().text;
  // The failure covers the whole port: an error found while receiving also stops output.
  EXPECT_FALSE(opened.port->WriteByte('.'));
}

// ---- failures to open

std::uint16_t PortWhereNothingListens() {
  // Binding with port 0 lets the kernel choose a free port. The number is read back and the socket
  // closed without ever listening, so a connect to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(NetworkOpen, NothingListeningIsRefusedAtOnce) {
  const auto start = Clock::now();
  auto opened =
      Open("rfc2217://127.0.0.1:" + std::to_string(PortWhereNothingListens()), {}, 5000ms);
  EXPECT_EQ(opened.outcome, OpenOutcome::OpenFailed);
  EXPECT_EQ(opened.error.code, ECONNREFUSED);
  EXPECT_NE(opened.error.text.find("127.0.0.1 port"), std::string::npos) << opened.error.text;
  // Far below the 5 s limit given to the open, so the failure came from the refusal and not from
  // the time-out.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(NetworkOpen, ANameThatDoesNotResolveSaysSo) {
  // The top-level domain "invalid" is reserved and never exists in the public DNS.
  auto opened = Open("socket://no-such-host.invalid:4001", {}, 5000ms);
  EXPECT_EQ(opened.outcome, OpenOutcome::OpenFailed);
  EXPECT_EQ(opened.error.text.find("the name "), 0u) << opened.error.text;
  EXPECT_NE(opened.error.text.find("does not resolve"), std::string::npos) << opened.error.text;
}

TEST(NetworkOpen, ASilentServerEndsTheNegotiationAtTheTimeOut) {
  FakeSerialServer server(Behaviour::Silent);
  const auto start = Clock::now();
  auto opened = Open(server.Name(), {}, kShort);
  const auto took = Clock::now() - start;
  EXPECT_EQ(opened.outcome, OpenOutcome::OpenFailed);
  EXPECT_NE(opened.error.text.find("did not answer"), std::string::npos) << opened.error.text;
  // The lower bound shows that the open used its whole limit, and the upper one leaves 2 s for a
  // slow machine.
  EXPECT_GE(took, kShort);
  EXPECT_LT(took, kShort + 2s);
}

TEST(NetworkOpen, ABusyServersBannerIsReported) {
  FakeSerialServer server(Behaviour::BusyBanner);
  auto opened = Open(server.Name(), {}, 5000ms);
  EXPECT_EQ(opened.outcome, OpenOutcome::OpenFailed);
  EXPECT_NE(opened.error.text.find("Port already in use"), std::string::npos)
      << opened.error.text;
  EXPECT_NE(opened.error.text.find("in use"), std::string::npos);
}

// A listener whose queue is full: a connect to it is never answered.
class BlackHole {
 public:
  BlackHole() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Fill the queue: these connect and wait to be accepted, so the next
    // handshake is never completed.
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a connect that finds the queue full would otherwise hold up this
      // constructor. Linux still admits a connection with a backlog of 0, hence several fillers.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // Kept open until the destructor, since closing a socket would abandon a connect that is
      // still pending.
      fillers_.push_back(fd);
    }
  }
  ~BlackHole() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string Name() const { return "socket://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// Linux shows the number of the system call a blocked thread is in as the first field of this
// file. For a running thread it holds a word instead, so reading a number fails and the loop tries
// again. The wait is recognised only if it is made through ppoll; any other call ends in false at
// the deadline.
bool SleepsInPpoll(pid_t tid, std::chrono::milliseconds deadline) {
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto end = Clock::now() + deadline;
  do {
    // Opened anew on each pass to get the thread's current state.
    std::ifstream in(file);
    long number = -1;
    if (in >> number && number == SYS_ppoll) return true;
    std::this_thread::sleep_for(1ms);
  } while (Clock::now() < end);
  return false;
}

TEST(NetworkOpen, AConnectThatIsNeverAnsweredEndsAtTheTimeOut) {
  BlackHole hole;
  const auto start = Clock::now();
  auto opened = Open(hole.Name(), {}, kShort);
  const auto took = Clock::now() - start;
  EXPECT_EQ(opened.outcome, OpenOutcome::OpenFailed);
  EXPECT_EQ(opened.error.code, ETIMEDOUT) << opened.error.text;
  EXPECT_GE(took, kShort);
  EXPECT_LT(took, kShort + 2s);
}

// Stop while connecting (to a server that never answers) and while
// negotiating (with one that says nothing) ends the open at once.
TEST(NetworkOpen, StopEndsAConnectAndANegotiationPromptly) {
  BlackHole hole;
  FakeSerialServer silent(Behaviour::Silent);
  for (const std::string& name : {hole.Name(), silent.Name()}) {
    std::stop_source stop;
    std::promise<pid_t> started;
    // Written by the opener thread and read here only after the join, which makes the plain
    // variable enough.
    serial::OpenResult opened;
    std::atomic<Clock::rep> endedAt{0};
    std::thread opener([&] {
      started.set_value(static_cast<pid_t>(::gettid()));
      // With a limit of 60 s, an end within 100 ms of the stop can only come from the stop.
      opened = Open(name, stop.get_token(), 60s);
      // Noted in the opener itself, so that the time the join takes to wake this thread is not
      // measured.
      endedAt = Clock::now().time_since_epoch().count();
    });
    const pid_t tid = started.get_future().get();
    // Waits until the opener is really blocked, so that the stop interrupts a wait and does not
    // merely precede it. It is an EXPECT because an ASSERT would leave the function with the
    // thread still joinable, and destroying such a thread ends the program.
    EXPECT_TRUE(SleepsInPpoll(tid, 10s)) << name;
    const auto stoppedAt = Clock::now();
    stop.request_stop();
    opener.join();
    EXPECT_LT(Clock::time_point(Clock::duration(endedAt.load())) - stoppedAt, 100ms) << name;
    EXPECT_EQ(opened.outcome, OpenOutcome::OpenFailed) << name;
    EXPECT_EQ(opened.error.code, ECANCELED) << name << ": " << opened.error.text;
  }
}

TEST(NetworkOpen, AnIpv6LiteralInBracketsIsReached) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    // Closed here because GTEST_SKIP returns from the test at once.
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Nobody calls accept: the kernel completes the handshake for a listening socket, and the raw
  // form has no negotiation to wait for, so the open succeeds all the same.
  auto opened = Open("socket://[::1]:" + std::to_string(ntohs(address.sin6_port)), {}, 5000ms);
  EXPECT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  ::close(fd);
}

}  // namespace
}  // namespace k4950::testing
