/*
 * Opens a serial port that a TCP serial server offers and runs it as a PortCore. OpenNetworkPort
 * connects and, for raw TCP, hands the port out at once; for RFC 2217 it first negotiates the
 * Telnet options, then sets and checks the line, then purges the server's buffers. Received bytes
 * pass through TakeIn, where Decode separates data from Telnet commands: answers are kept for the
 * opening steps, refusals are queued for sending, and a reported line error is held until the next
 * ReadArrived latches it. The opening steps return their errors to the caller, whereas the
 * PortCore overrides record theirs with Fail or Latch.
 */
#include "serial/network_port.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "serial/network_socket.h"
#include "serial/port_core.h"

namespace k4950::serial {

namespace {

// Telnet (RFC 854, 856, 858).
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSga = 3;
// The COM port option (RFC 2217) and its commands; the server answers each
// with its number plus 100.
constexpr std::uint8_t kComPort = 44;
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLineState = 6;
constexpr std::uint8_t kSetLineStateMask = 10;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kStopOne = 1;
// This value and the two after it all travel in the set-control command, so Subnegotiation has to
// tell their answers apart by value.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kPurgeBoth = 3;
// Line state: overrun, parity error, framing error, break.
constexpr std::uint8_t kLineErrors = 0x02 | 0x04 | 0x08 | 0x10;

// What the server said in the negotiation and to the line settings.
struct Answers {
  // Our side: the server's DO or DONT to our WILL; theirs: its WILL or WONT
  // to our DO. Nothing until it answers.
  std::optional<bool> weBinary, theyBinary, weSga, theySga, comPort;
  // The values the server reported, which may differ from those requested; OpenNetworkPort
  // compares them. Each is empty until its answer comes.
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> dataSize, parity, stopSize, flow;
  // Used only for the trace: opening does not depend on it.
  bool modemAnswered = false;
  bool purged = false;  // the server has purged its buffers since it was asked
};

// A port has two phases. While it is being opened, OpenNetworkPort drives it through SendControl
// and AwaitAnswers; once handed out, it is driven through the PortCore overrides. Both phases
// share the decoder state, the queued replies and the closed flag, so a command cut in two between
// them is still decoded.
class NetworkPort final : public PortCore {
 public:
  NetworkPort(std::unique_ptr<NetSocket> socket, NetworkPortName name)
      : PortCore(NetError(NetFault::Closed, "the port is closed")),
        socket_(std::move(socket)),
        name_(std::move(name)) {}
  // The close has to happen in this destructor: by the time PortCore's runs, socket_ is destroyed
  // and a virtual call no longer reaches this class's CloseDevice.
  ~NetworkPort() override { ClosePort(); }

  bool Telnet() const { return name_.protocol == NetworkProtocol::Rfc2217; }
  // A reference to the live answers: the conditions that OpenNetworkPort passes to AwaitAnswers
  // see each one as soon as it is decoded.
  const Answers& Heard() const { return answers_; }
  // Whether the server ended the connection while the port was opened.
  bool LostAtOpen() const { return lostAtOpen_; }
  const std::string& Banner() const { return banner_; }
  std::size_t DataDropped() const { return dropped_; }

  // Open's steps, before the port is handed out: no latch, no buffer.
  bool SendControl(std::vector<std::uint8_t> bytes, PortClock::time_point deadline,
                   os::OsError& error) {
    std::span<const std::uint8_t> left(bytes);
    while (!left.empty()) {
      std::size_t sent = 0;
      if (!socket_->Send(left, sent, error)) {
        lostAtOpen_ = true;
        return false;
      }
      left = left.subspan(sent);
      // After a partial send the rest is tried at once; the wait below is only for a socket that
      // took nothing.
      if (sent > 0) continue;
      switch (socket_->Wait(false, true, deadline, error)) {
        case NetSocket::Woken::Ready:
          continue;
        case NetSocket::Woken::Deadline:
          // A timeout or a Stop leaves lostAtOpen_ alone, so neither is reported as a connection
          // that the server ended.
          error = NetError(NetFault::TimedOut, "the server took nothing");
          return false;
        case NetSocket::Woken::Stop:
          error = socket_->StoppedError();
          return false;
        case NetSocket::Woken::Error:
          lostAtOpen_ = true;
          return false;
      }
    }
    return true;
  }

  // Reads and takes in the server's answers until `done` holds, the
  // deadline, Stop or a failure. Data bytes that come meanwhile are dropped:
  // the buffers are purged before the first probe in any case.
  template <typename Done>
  NetSocket::Woken AwaitAnswers(Done done, PortClock::time_point deadline, os::OsError& error) {
    // Tested before reading, because an earlier call may already have decoded the answers now
    // wanted.
    while (!done()) {
      std::array<std::uint8_t, 256> data{};
      std::size_t got = 0;
      bool closed = false;
      if (!TakeIn(data, got, closed, error)) {
        lostAtOpen_ = true;
        return NetSocket::Woken::Error;
      }
      dropped_ += got;
      if (!pendingReplies_.empty()) {
        // Refusals of options the server offered, before it waits for them.
        if (!SendControl(std::exchange(pendingReplies_, {}), deadline, error)) {
          // `error` is already worded here, even when the cause was the deadline or Stop, so
          // callers must not replace it with their own timeout text.
          return NetSocket::Woken::Error;
        }
      }
      // Looked at only after the bytes are decoded, so that the server's last words are in banner_
      // for Saying. It also comes before the next test: a server that closes right after its final
      // answer still counts as lost.
      if (closed) {
        lostAtOpen_ = true;
        error = NetError(NetFault::Closed, "the server closed the connection");
        return NetSocket::Woken::Error;
      }
      // Without this second test the loop would wait for more bytes although the last answer has
      // just been taken in.
      if (done()) break;
      const auto woken = socket_->Wait(true, false, deadline, error);
      if (woken == NetSocket::Woken::Stop) error = socket_->StoppedError();
      if (woken == NetSocket::Woken::Error) lostAtOpen_ = true;
      // On Deadline `error` stays unset: the caller knows which answer was awaited and words the
      // message.
      if (woken != NetSocket::Woken::Ready) return woken;
    }
    return NetSocket::Woken::Ready;
  }

  // What the server said before it ended the connection, when that was a
  // line of text (ser2net's "Port already in use"): "", or ", saying ...".
  std::string Saying() const {
    std::string said;
    for (char c : banner_) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\r' || c == '\n') {
        // A run of line ends becomes one space, and none is put at the front: "Port already\r\nin
        // use\r\n" reads "Port already in use" once the trailing space is trimmed.
        if (!said.empty() && said.back() != ' ') said.push_back(' ');
      } else if (byte >= 0x20 && byte < 0x7F) {
        said.push_back(c);
      } else {
        return "";  // not text: instrument data
      }
    }
    while (!said.empty() && said.back() == ' ') said.pop_back();
    // Words, not the instrument's echoes.
    const bool words = said.find(' ') != std::string::npos &&
                       std::any_of(said.begin(), said.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                       });
    // The text needs both a space and a letter to count as words: "Port already in use" is quoted,
    // while "OK" or "12 34" gives "".
    return words ? ", saying \"" + said + "\"" : "";
  }

  // The server ended the connection while the port was opened: most often
  // because its serial port is in use (ser2net says so and closes).
  os::OsError LostAtOpenError(const os::OsError& how) const {
    // The likely cause is offered along with the server's own words, if any, and the text of the
    // underlying error, so that none of them is lost.
    return NetError(NetFault::Closed, "the server ended the connection at once" + Saying() +
                                          "; its serial port may be in use by another client (" +
                                          how.text + ")");
  }

  // Frames one COM port command. Data size 8 becomes 255 250 44 2 8 255 240. A value byte of 255
  // is doubled, since a single one would be read as the start of the closing 255 240.
  static std::vector<std::uint8_t> ComPortCommand(std::uint8_t command,
                                                  std::initializer_list<std::uint8_t> value) {
    std::vector<std::uint8_t> bytes{kIac, kSb, kComPort, command};
    for (std::uint8_t byte : value) {
      bytes.push_back(byte);
      if (byte == kIac) bytes.push_back(kIac);
    }
    bytes.push_back(kIac);
    bytes.push_back(kSe);
    return bytes;
  }

 private:
  bool WriteOne(std::uint8_t byte) override { return WriteRun({&byte, 1}); }
  bool TakesRuns() const override { return true; }

  bool WriteRun(std::span<const std::uint8_t> bytes) override {
    // Queued replies go out ahead of the data. The queue may begin with the tail of a reply that
    // ReadArrived could send only in part, and a data byte put before that tail would be taken as
    // part of the command.
    std::vector<std::uint8_t> wire = std::move(pendingReplies_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before new
    // replies are added.
    pendingReplies_.clear();
    // Room for the worst case, in which every data byte is 255 and is doubled.
    wire.reserve(wire.size() + bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
      wire.push_back(byte);
      // In Telnet a data byte of 255 must be sent twice to be told from a command; raw TCP carries
      // it once.
      if (Telnet() && byte == kIac) wire.push_back(kIac);
    }
    return SendAll(wire);
  }

  // Returns true only when the socket has taken everything. The stall limit runs from the last
  // progress, not from the start, so a slow server that keeps taking bytes does not run into it.
  bool SendAll(std::span<const std::uint8_t> left) {
    std::optional<PortClock::time_point> stallAt;
    while (!left.empty()) {
      std::size_t sent = 0;
      os::OsError error;
      if (!socket_->Send(left, sent, error)) {
        error.text += Saying();
        return Latch(std::move(error));
      }
      if (sent > 0) {
        left = left.subspan(sent);
        stallAt.reset();
        continue;
      }
      // The socket's buffer is full: the server takes nothing.
      if (!stallAt) stallAt = StallDeadline();
      // HandleWoken lets a Deadline pass as true, so the loop tries Send once more before this
      // test gives up. When StallDeadline sets no limit, the test is skipped.
      if (stallAt && PortClock::now() >= *stallAt) return Stalled();
      if (!HandleWoken(socket_->Wait(false, true, stallAt, error), error)) return false;
    }
    return true;
  }

  // Turns the end of a wait into the operation's result. Deadline counts as success because it is
  // what SleepUntil waits for, and SendAll checks its own limit. Stop is recorded with Fail, a
  // socket error with Latch.
  bool HandleWoken(NetSocket::Woken woken, os::OsError& error) {
    switch (woken) {
      case NetSocket::Woken::Ready:
      case NetSocket::Woken::Deadline:
        return true;
      case NetSocket::Woken::Stop:
        return Fail(socket_->StoppedError());
      case NetSocket::Woken::Error:
        return Latch(std::move(error));
    }
    return false;
  }

  bool SleepUntil(PortClock::time_point deadline) override {
    os::OsError error;
    // A Stop requested before the sleep is answered without waiting.
    if (stopRequested()) return Fail(socket_->StoppedError());
    // Neither reading nor writing is asked for, so data that arrives is left for the next read.
    return HandleWoken(socket_->Wait(false, false, deadline, error), error);
  }

  bool stopRequested() const { return socket_->StopRequested(); }

  bool OutputQueued(std::size_t& queued) override {
    // The socket's own figure: what the server has taken but not yet put on its serial line is not
    // in it.
    queued = socket_->Unacknowledged();
    return true;
  }

  // Hands over the data bytes that have come, without waiting; true with `got` 0 means nothing
  // yet. The checks run in order: a failed receive, a reported line error, then the end of the
  // connection.
  bool ReadArrived(std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    bool closed = false;
    os::OsError error;
    if (!TakeIn(into, got, closed, error)) {
      error.text += Saying();
      return Latch(std::move(error));
    }
    // Comes before the data is accepted, so bytes read together with an error report are not
    // passed on as good.
    if (lineError_) return Latch(NetError(NetFault::LineError, *lineError_));
    // Bytes that came with the close are delivered first. The next call then gets 0 bytes with
    // `closed` set from TakeIn, and the port latches there.
    if (got == 0 && closed) {
      return Latch(NetError(NetFault::Closed, "the server closed the connection" + Saying()));
    }
    if (SimulatedLineErrors() > 0) {
      return Latch(NetError(NetFault::LineError, "a line error corrupted the received data"));
    }
    if (closed) closedSeen_ = true;
    if (!pendingReplies_.empty()) {
      std::size_t sent = 0;
      os::OsError ignored;
      // Replies are sent as far as the socket takes them, without waiting. What is left stays at
      // the front of the queue for the next read or write, and a failure is not reported from
      // here.
      if (socket_->Send(pendingReplies_, sent, ignored)) {
        pendingReplies_.erase(pendingReplies_.begin(),
                              pendingReplies_.begin() + static_cast<std::ptrdiff_t>(sent));
      }
    }
    return true;
  }

  // Looks for bytes before it sleeps, and again after each wake. The deadline is a point in time,
  // so wakes that bring only Telnet commands do not extend it.
  WaitResult WaitForArrival(std::optional<PortClock::time_point> deadline) override {
    for (;;) {
      // A Telnet command alone brings no byte: wait on.
      switch (FillReceived()) {
        case Arrival::Bytes:
          return WaitResult::Ready;
        case Arrival::Failed:
          return WaitResult::Failed;
        case Arrival::Nothing:
          break;
      }
      os::OsError error;
      switch (socket_->Wait(true, false, deadline, error)) {
        case NetSocket::Woken::Ready:
          continue;
        case NetSocket::Woken::Deadline:
          return WaitResult::TimedOut;
        case NetSocket::Woken::Stop:
          Fail(socket_->StoppedError());
          return WaitResult::Stopped;
        case NetSocket::Woken::Error:
          Latch(std::move(error));
          return WaitResult::Failed;
      }
    }
  }

  void CloseDevice() override {
    // A stopped transfer leaves nothing behind on the server: what it still
    // holds for the line, and what came from the instrument, go.
    if (Telnet() && stopRequested()) {
      const auto purge = ComPortCommand(kPurgeData, {kPurgeBoth});
      std::size_t sent = 0;
      os::OsError ignored;
      // One attempt, with the result ignored, so that closing does not wait for a server that
      // takes nothing. It has to come before Close, which ends the connection.
      socket_->Send(purge, sent, ignored);
    }
    socket_->Close();
  }

  // Reads what has come and decodes it: data bytes into `into`, the rest
  // answered or noted. `closed` once the server has ended the connection.
  bool TakeIn(std::span<std::uint8_t> into, std::size_t& got, bool& closed, os::OsError& error) {
    got = 0;
    closed = closedSeen_;
    // Once the server has closed, the socket is not read again; each later call reports the close
    // with no bytes.
    if (closed) return true;
    std::array<std::uint8_t, 256> raw{};
    std::size_t count = 0;
    // No more is read than `into` can hold. Decoding never yields more bytes than it consumes, so
    // the writes below stay within it.
    if (!socket_->Receive(std::span(raw).first(std::min(raw.size(), into.size())), count, closed,
                          error)) {
      return false;
    }
    closedSeen_ = closed;
    for (std::size_t i = 0; i < count; ++i) {
      if (!Telnet()) {
        into[got++] = raw[i];
      } else if (auto byte = Decode(raw[i])) {
        into[got++] = *byte;
      }
    }
    // Keeps the first 200 data bytes only, which bounds the memory and gives Saying the server's
    // opening words.
    if (banner_.size() < 200) {
      for (std::size_t i = 0; i < got && banner_.size() < 200; ++i) {
        banner_.push_back(static_cast<char>(into[i]));
      }
    }
    return true;
  }

  // Where the decoder stands in the stream. It is kept between reads, because a command may be
  // split at any byte: 255 can end one read and 251 begin the next.
  enum class State { Data, Iac, Option, Sub, SubIac };

  // One byte of the Telnet stream: the data byte it carries, if any.
  std::optional<std::uint8_t> Decode(std::uint8_t byte) {
    // For 65 255 255 66 the data is 65, 255, 66. For 255 251 1 there is no data: 251 is kept as
    // the verb, and option 1 goes to Negotiated, which queues 255 254 1.
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Iac;
          return std::nullopt;
        }
        return byte;
      case State::Iac:
        if (byte == kIac) {
          state_ = State::Data;
          return byte;
        }
        // The four verbs are consecutive, 251 to 254, and each is followed by one option byte.
        if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::Option;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA and the like
        }
        return std::nullopt;
      case State::Option:
        Negotiated(verb_, byte);
        state_ = State::Data;
        return std::nullopt;
      case State::Sub:
        if (byte == kIac) {
          state_ = State::SubIac;
        } else if (sub_.size() < 64) {
          // Bytes beyond 64 are dropped, but the state stays Sub until the closing 255 240, so the
          // end is still found and the buffer stays bounded.
          sub_.push_back(byte);
        }
        return std::nullopt;
      case State::SubIac:
        if (byte == kSe) {
          Subnegotiation();
          state_ = State::Data;
        } else {
          if (sub_.size() < 64) sub_.push_back(byte);  // IAC IAC: 0xFF
          state_ = State::Sub;
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Queues the reply instead of sending it, since this runs in the middle of decoding.
  // AwaitAnswers, ReadArrived or WriteRun sends it later.
  void Reply(std::uint8_t verb, std::uint8_t option) {
    pendingReplies_.insert(pendingReplies_.end(), {kIac, verb, option});
  }

  // The server's DO, DONT, WILL or WONT. What we asked for is answered by
  // its reply; what we did not ask for is refused.
  void Negotiated(std::uint8_t verb, std::uint8_t option) {
    // DONT and WONT for an option we did not ask for need no reply, since it is off already;
    // answering them could start an endless exchange.
    const bool yes = verb == kDo || verb == kWill;
    if (verb == kDo || verb == kDont) {
      std::optional<bool>* ours = option == kBinary ? &answers_.weBinary
                                  : option == kSga  ? &answers_.weSga
                                  : option == kComPort ? &answers_.comPort
                                                       : nullptr;
      if (ours && Telnet()) {
        *ours = yes;
      } else if (yes) {
        Reply(kWont, option);
      }
      return;
    }
    // Only binary and suppress-go-ahead are wanted from the server's side. Its WILL for the COM
    // port option is therefore refused; agreement to that option is its DO, handled above.
    std::optional<bool>* theirs = option == kBinary ? &answers_.theyBinary
                                  : option == kSga  ? &answers_.theySga
                                                    : nullptr;
    if (theirs) {
      *theirs = yes;
    } else if (yes) {
      Reply(kDont, option);
    }
  }

  // Takes in a finished COM port answer. With sub_ holding 44 101 0 0 56 64, the command is 101 -
  // 100 = 1, set baud rate, and the value is 56 * 256 + 64 = 14400.
  void Subnegotiation() {
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    const std::uint8_t command = sub_[1];
    const std::span<const std::uint8_t> value(sub_.data() + 2, sub_.size() - 2);
    // Numbers below 100 are not server answers, and the cases below read value[0], so an empty
    // value must not get past here.
    if (command < kServerOffset || value.empty()) return;
    switch (command - kServerOffset) {
      case kSetBaudRate:
        if (value.size() == 4) {
          answers_.baud = static_cast<std::uint32_t>(value[0]) << 24 |
                          static_cast<std::uint32_t>(value[1]) << 16 |
                          static_cast<std::uint32_t>(value[2]) << 8 | value[3];
        }
        break;
      case kSetDataSize:
        answers_.dataSize = value[0];
        break;
      case kSetParity:
        answers_.parity = value[0];
        break;
      case kSetStopSize:
        answers_.stopSize = value[0];
        break;
      case kSetControl:
        // Values 0 to 3 and 13 to 19 are taken as the flow control setting. Any other, such as the
        // 8 and 11 sent for DTR and RTS, counts as an answer about the modem lines.
        if (value[0] <= 3 || (value[0] >= 13 && value[0] <= 19)) {
          answers_.flow = value[0];
        } else {
          answers_.modemAnswered = true;
        }
        break;
      case kPurgeData:
        answers_.purged = true;
        break;
      case kNotifyLineState:
        // Other line state bits are normal events and are ignored. At least one of the four tests
        // below holds, so substr(2) has a leading ", " to cut: 0x0A gives "overrun, framing
        // error".
        if (value[0] & kLineErrors) {
          std::string what;
          if (value[0] & 0x02) what += ", overrun";
          if (value[0] & 0x04) what += ", parity error";
          if (value[0] & 0x08) what += ", framing error";
          if (value[0] & 0x10) what += ", break";
          lineError_ = "the server reports a line error (" + what.substr(2) +
                       "), which corrupted the received data";
        }
        break;
      default:
        break;
    }
  }

  std::unique_ptr<NetSocket> socket_;
  const NetworkPortName name_;
  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  // The subnegotiation being collected, without its framing: option, command, then the value with
  // doubled 255s made single.
  std::vector<std::uint8_t> sub_;
  std::vector<std::uint8_t> pendingReplies_;
  Answers answers_;
  // Set by the decoder and never cleared. A report that comes during opening is therefore latched
  // by the first ReadArrived.
  std::optional<std::string> lineError_;
  bool closedSeen_ = false;
  bool lostAtOpen_ = false;
  std::string banner_;  // the first data bytes, for a server that closes at once
  std::size_t dropped_ = 0;
};

// Shows "?" for a setting not yet answered, so it can also describe a server that stopped
// answering halfway.
std::string LineText(const Answers& a) {
  auto text = [](const auto& v) { return v ? std::to_string(*v) : std::string("?"); };
  return text(a.baud) + " baud, data size " + text(a.dataSize) + ", parity " + text(a.parity) +
         ", stop size " + text(a.stopSize) + ", flow control " + text(a.flow);
}

class NetworkSerialLink final : public TracedLink {
 public:
  // The base class is initialized before trace_, so it gets the trace before it is moved from.
  NetworkSerialLink(NetworkOptions options, LinkTrace trace)
      : TracedLink(trace), options_(options), trace_(std::move(trace)) {}
  OpenResult OpenPort(const std::string& name, std::stop_token stop) override {
    std::string problem;
    auto parsed = ParseNetworkPortName(name, problem);
    // A name that does not parse fails here, with the parser's explanation, before any connection
    // is tried.
    if (!parsed) return Refused(OpenOutcome::OpenFailed, NetError(NetFault::Refused, problem));
    return OpenNetworkPort(*parsed, std::move(stop), options_, trace_);
  }

 private:
  const NetworkOptions options_;
  const LinkTrace trace_;
};

}  // namespace

// Runs the opening steps in order, each relying on the one before. On any failure the local port
// is destroyed on return, which closes the connection; only a fully prepared port is handed out.
OpenResult OpenNetworkPort(const NetworkPortName& name, std::stop_token stop,
                           const NetworkOptions& options, const LinkTrace& trace) {
  auto note = [&](const std::string& step) {
    if (trace) trace(step);
  };
  // Traces the refusal and builds a result without a port.
  auto refused = [&](OpenOutcome outcome, os::OsError error) {
    note("refused (error " + std::to_string(error.code) + "): " + error.text);
    OpenResult result;
    result.outcome = outcome;
    result.error = std::move(error);
    return result;
  };
  const std::string text = NetworkPortText(name);
  note(text + ": " + NetworkDescription(name.protocol) + ", no authentication, no encryption");
  ConnectResult connected = ConnectTcp(name.host, name.port, options.timeout, stop, trace);
  if (!connected.socket) return refused(OpenOutcome::OpenFailed, connected.error);
  auto port = std::make_unique<NetworkPort>(std::move(connected.socket), name);

  if (name.protocol == NetworkProtocol::RawTcp) {
    note("raw TCP: the server's own configuration sets the line; line errors cannot be seen");
    OpenResult result;
    result.outcome = OpenOutcome::Opened;
    result.port = std::move(port);
    return result;
  }

  const std::string seconds = DecimalSeconds(options.timeout);
  // The negotiation gets a full timeout of its own, counted from here and not from the start of
  // the connection attempt.
  PortClock::time_point deadline = PortClock::now() + options.timeout;
  os::OsError error;
  auto failed = [&](NetSocket::Woken woken, const std::string& what) {
    // A lost connection is checked first, because its message can name the likely cause.
    if (port->LostAtOpen()) return refused(OpenOutcome::OpenFailed, port->LostAtOpenError(error));
    if (woken == NetSocket::Woken::Deadline) {
      error = NetError(NetFault::TimedOut,
                       "the server did not answer " + what + " within " + seconds);
    }
    return refused(OpenOutcome::OpenFailed, error);
  };
  // All five requests go out together: binary and suppress-go-ahead in both directions, and the
  // COM port option for our side. Each matches one field that the wait below looks at.
  if (!port->SendControl({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSga, kIac, kDo,
                          kSga, kIac, kWill, kComPort},
                         deadline, error)) {
    return failed(NetSocket::Woken::Error, "");
  }
  const Answers& heard = port->Heard();
  // A refusal is an answer too, so the wait ends once all five are settled either way, and the
  // checks below can name what was refused. A server that leaves one unanswered runs into the
  // deadline.
  auto woken = port->AwaitAnswers(
      [&] {
        return heard.weBinary && heard.theyBinary && heard.weSga && heard.theySga &&
               heard.comPort;
      },
      deadline, error);
  if (woken != NetSocket::Woken::Ready) return failed(woken, "the Telnet negotiation");
  if (!*heard.comPort) {
    return refused(OpenOutcome::OpenFailed,
                   NetError(NetFault::Protocol,
                            "the server refuses the RFC 2217 COM port option; a server that sets "
                            "its own line is reached as socket://" +
                                text.substr(text.find("://") + 3)));
  }
  if (!*heard.weBinary || !*heard.theyBinary) {
    return refused(OpenOutcome::OpenFailed,
                   NetError(NetFault::Protocol,
                            "the server refuses Telnet binary mode, without which bytes change"));
  }
  // A refused suppress-go-ahead is only noted; unlike binary mode, it is not a condition for going
  // on.
  note(std::string("Telnet binary both ways, suppress-go-ahead ") +
       (*heard.weSga && *heard.theySga ? "both ways" : "refused") + ", COM port option agreed");

  // The rate is sent as four bytes, highest first: 14400 goes out as 0, 0, 56, 64.
  const std::uint8_t b0 = static_cast<std::uint8_t>(kBaudRate >> 24);
  const std::uint8_t b1 = static_cast<std::uint8_t>(kBaudRate >> 16);
  const std::uint8_t b2 = static_cast<std::uint8_t>(kBaudRate >> 8);
  const std::uint8_t b3 = static_cast<std::uint8_t>(kBaudRate);
  std::vector<std::uint8_t> settings;
  // The eight commands are joined and sent as one block. Their answers are told apart by command
  // number, so the order in which they return does not matter.
  for (const auto& command : {NetworkPort::ComPortCommand(kSetBaudRate, {b0, b1, b2, b3}),
                              NetworkPort::ComPortCommand(kSetDataSize, {8}),
                              NetworkPort::ComPortCommand(kSetParity, {kParityNone}),
                              NetworkPort::ComPortCommand(kSetStopSize, {kStopOne}),
                              NetworkPort::ComPortCommand(kSetControl, {kNoFlowControl}),
                              NetworkPort::ComPortCommand(kSetControl, {kDtrOn}),
                              NetworkPort::ComPortCommand(kSetControl, {kRtsOn}),
                              NetworkPort::ComPortCommand(kSetLineStateMask, {kLineErrors})}) {
    settings.insert(settings.end(), command.begin(), command.end());
  }
  // A fresh timeout, shared by the line settings and the purge after them.
  deadline = PortClock::now() + options.timeout;
  if (!port->SendControl(settings, deadline, error)) {
    if (port->LostAtOpen()) return refused(OpenOutcome::OpenFailed, port->LostAtOpenError(error));
    return refused(OpenOutcome::WriteSettingsFailed, error);
  }
  // Waits for the five settings that decide whether the line is usable. DTR, RTS and the line
  // state mask are left out, since a server that does not acknowledge them would otherwise hold up
  // the opening until the deadline.
  woken = port->AwaitAnswers(
      [&] { return heard.baud && heard.dataSize && heard.parity && heard.stopSize && heard.flow; },
      deadline, error);
  if (woken != NetSocket::Woken::Ready) {
    if (port->LostAtOpen()) return refused(OpenOutcome::OpenFailed, port->LostAtOpenError(error));
    if (woken == NetSocket::Woken::Deadline) {
      error = NetError(NetFault::TimedOut, "the server did not confirm the line settings within " +
                                               seconds + " (it answered " + LineText(heard) + ")");
    }
    return refused(OpenOutcome::WriteSettingsFailed, error);
  }
  note("line as the server took it: " + LineText(heard));
  // An answer is not yet agreement: it carries the value in force at the server, so each must be
  // compared with the one asked for.
  if (*heard.baud != kBaudRate) {
    return refused(OpenOutcome::WriteSettingsFailed,
                   NetError(NetFault::Refused, "the server keeps its line at " +
                                                   std::to_string(*heard.baud) +
                                                   " baud, not 14400"));
  }
  if (*heard.dataSize != 8 || *heard.parity != kParityNone || *heard.stopSize != kStopOne ||
      *heard.flow != kNoFlowControl) {
    return refused(OpenOutcome::WriteSettingsFailed,
                   NetError(NetFault::Refused, "the server keeps other line settings than 8 data "
                                               "bits, no parity, one stop bit, no flow control (" +
                                                   LineText(heard) + ")"));
  }
  note(heard.modemAnswered ? "DTR and RTS raised"
                           : "DTR and RTS requested; the server does not acknowledge modem lines");
  // Whatever came from the instrument before the server's answer to the
  // purge is old (a stray echo of an earlier run, read from the device as
  // the server opened it) and is dropped with the rest.
  if (!port->SendControl(NetworkPort::ComPortCommand(kPurgeData, {kPurgeBoth}), deadline, error)) {
    if (port->LostAtOpen()) return refused(OpenOutcome::OpenFailed, port->LostAtOpenError(error));
    return refused(OpenOutcome::WriteSettingsFailed, error);
  }
  woken = port->AwaitAnswers([&] { return heard.purged; }, deadline, error);
  // Deadline is missing here on purpose: a purge that is not confirmed in time is noted in the
  // trace and the port still opens.
  if (woken == NetSocket::Woken::Stop || woken == NetSocket::Woken::Error) {
    if (port->LostAtOpen()) return refused(OpenOutcome::OpenFailed, port->LostAtOpenError(error));
    return refused(OpenOutcome::OpenFailed, error);
  }
  note(std::string(heard.purged ? "the server's buffers purged"
                                : "the server did not confirm the purge of its buffers") +
       (port->DataDropped() > 0 ? " (" + std::to_string(port->DataDropped()) +
                                      " bytes that came first dropped)"
                                : std::string()) +
       "; line errors reported by the server latch the port");
  OpenResult result;
  result.outcome = OpenOutcome::Opened;
  result.port = std::move(port);
  return result;
}

std::unique_ptr<SerialLink> MakeNetworkSerialLink(NetworkOptions options, LinkTrace trace) {
  return std::make_unique<NetworkSerialLink>(options, std::move(trace));
}

}  // namespace k4950::serial
