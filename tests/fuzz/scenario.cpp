/*
 * Turns a fuzzer's raw bytes into a Scenario, and a Scenario into readable text. Decode reads
 * through Reader in a fixed order: settings first, then counted content, counted reactions, and
 * whatever is left as the instrument's stream. Adding, removing or moving a read shifts the
 * meaning of every byte after it. Describe prints the decoded result, with Quote making raw bytes
 * legible.
 */
#include "tests/fuzz/scenario.h"

#include <sstream>

namespace k4950::fuzz {

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Past the end this yields 0 instead of failing, so even an empty input decodes to a complete
  // scenario.
  std::uint8_t Next() { return position_ < size_ ? data_[position_++] : 0; }
  bool AtEnd() const { return position_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Bytes that make interesting noise: the protocol's own, and the ones a
// careless implementation might treat specially.
constexpr std::uint8_t kNoise[16] = {'.',  '+',  '#',  'U',  'D',  ' ', '!', 0x00,
                                     0x11, 0x13, '\r', '\n', 0xFF, 'x', '~', 0x7F};

}  // namespace

Scenario Decode(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  Scenario s;

  // One byte packs five settings. 0x25, for example, gives an upload (bit 0), OtherExtension (bits
  // 1-2 hold 2), no file variant, and TimeOut (bits 4-6 hold 2).
  const std::uint8_t mode = in.Next();
  s.upload = (mode & 1) != 0;
  switch ((mode >> 1) & 3) {
    case 2:
      s.name = NameForm::OtherExtension;
      break;
    case 3:
      s.name = NameForm::Relative;
      break;
    default:
      s.name = NameForm::Plain;
  }
  s.fileVariant = (mode & 0x08) != 0;
  switch ((mode >> 4) & 7) {
    case 2:
      s.exhaustion = Exhaustion::TimeOut;
      break;
    case 3:
      s.exhaustion = Exhaustion::HangUp;
      break;
    case 4:
      s.exhaustion = Exhaustion::LineError;
      break;
    case 5:
      s.exhaustion = Exhaustion::HoldAndStop;
      break;
    default:
      s.exhaustion = Exhaustion::Stop;
  }
  s.messagesWaitForStop = (mode & 0x80) != 0;

  const std::uint8_t port = in.Next();
  const int portCall = port & 7;
  // Three bits reach 7 but the cast takes only 0 to 6, so 7 becomes None.
  s.portFault = portCall <= 6 ? static_cast<PortFault>(portCall) : PortFault::None;
  s.portFaultOnce = (port & 0x08) != 0;
  // Adding 1 makes the count run from 1 to 256, never 0.
  s.portFaultNth = 1 + in.Next();

  const int fileCall = in.Next() & 7;
  s.fileFault = fileCall <= 6 ? static_cast<FileFault>(fileCall) : FileFault::None;
  s.fileFaultNth = 1 + in.Next();

  // ProbePort counts operations from 1, so 0 matches none and this Stop never comes due.
  s.stopAtPortOperation = in.Next();
  const std::uint8_t behaviour = in.Next();
  s.echoByDefault = (behaviour & 1) != 0;
  s.fileChange = static_cast<FileChange>((behaviour >> 1) & 3);
  // The top five bits give 1 to 32. A behaviour of 0x0D means echo on, file change 2, after data
  // byte 2.
  s.changeAfter = 1 + (behaviour >> 3);

  const std::size_t length = in.Next();
  // The length may promise more than the input holds; the end check stops there instead of padding
  // with zeros.
  for (std::size_t i = 0; i < length && !in.AtEnd(); ++i) {
    s.content.push_back(static_cast<char>(in.Next()));
  }

  const std::size_t reactions = in.Next();
  for (std::size_t i = 0; i < reactions && !in.AtEnd(); ++i) {
    const std::uint8_t r = in.Next();
    // 0x17, for example, is an echo after a gap and one noise byte, kNoise[1], which is '+'. Four
    // bits index the table, so it needs all 16 entries.
    s.reactions.push_back(Reaction{(r & 1) != 0, (r & 2) != 0, (r >> 2) & 3, kNoise[r >> 4]});
  }

  while (!in.AtEnd()) {
    const std::uint8_t b = in.Next();
    if (b == '~') {
      s.stream.push_back(Item{true, 0});
    } else if (b == '\\') {
      // The byte after a backslash is taken literally, which lets the stream carry a real '~' or
      // backslash. A lone backslash at the end adds nothing.
      if (!in.AtEnd()) s.stream.push_back(Item{false, in.Next()});
    } else {
      s.stream.push_back(Item{false, b});
    }
  }
  return s;
}

// A count of 3 gives outcome 4, and a count of 4 wraps to 1.
serial::OpenOutcome OpenFailure(const Scenario& s) {
  // Every outcome but Opened, chosen by the fault's count.
  return static_cast<serial::OpenOutcome>(1 + s.portFaultNth % 4);
}

namespace {

void Quote(std::ostream& out, const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  out << '"';
  // Unsigned, so that bytes from 0x80 up index kHex correctly: 0xFF prints as \xff.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out << c;
    } else {
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  out << '"';
}

}  // namespace

// The tables are indexed by enum value, so their order must follow the enums.
std::string Describe(const Scenario& s) {
  static const char* kExhaustion[] = {"stop", "time-out", "hang-up", "line error", "hold+stop"};
  static const char* kPort[] = {"none", "Write", "Flush", "Transmit", "Read", "Wait", "Open"};
  static const char* kFile[] = {"none", "Write", "Read", "Rewind", "Rename", "Sync", "Open"};
  static const char* kName[] = {"plain", "other extension", "relative"};
  std::ostringstream out;
  out << (s.upload ? "upload" : "download") << ", name " << kName[static_cast<int>(s.name)]
      << (s.fileVariant ? (s.upload ? ", earlier backup" : ", file missing") : "") << ", then "
      << kExhaustion[static_cast<int>(s.exhaustion)]
      << (s.messagesWaitForStop ? ", messages wait for Stop" : "") << "\n  port fault "
      << kPort[static_cast<int>(s.portFault)] << " #" << s.portFaultNth
      << (s.portFaultOnce ? " once" : "") << ", file fault " << kFile[static_cast<int>(s.fileFault)]
      << " #" << s.fileFaultNth << ", Stop at port operation " << s.stopAtPortOperation
      << ", echo by default " << s.echoByDefault;
  if (s.fileChange != FileChange::None) {
    static const char* kChange[] = {"none", "shrinks", "grows", "differs"};
    out << ", the file " << kChange[static_cast<int>(s.fileChange)] << " after data byte "
        << s.changeAfter;
  }
  out << "\n  content ";
  Quote(out, s.content);
  out << "\n  reactions";
  for (const Reaction& r : s.reactions) {
    // "~2e" reads as a gap, two noise bytes, then the echo; '-' marks no echo.
    out << ' ' << (r.gapBefore ? "~" : "") << r.noiseCount << (r.echo ? "e" : "-");
  }
  out << "\n  stream ";
  std::string stream;
  for (const Item& item : s.stream)
    stream += item.gap ? std::string("~") : std::string(1, static_cast<char>(item.byte));
  Quote(out, stream);
  return out.str();
}

}  // namespace k4950::fuzz
