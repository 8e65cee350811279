// How the tests under wine drive the far end of a COM port: the
// pseudo-terminal behind the port is held on Linux by k4950-pty-far-end,
// which a test reaches over a TCP connection on 127.0.0.1.
//
// One connection is one far end: on connecting, the server puts a fresh
// pseudo-terminal behind the port and says "ready" (or "error TEXT"); the
// pseudo-terminal goes when the connection closes. Then one request a line,
// one answer a line, bytes in hexadecimal:
//   send HEX          -> ok | error TEXT   bytes to the PC
//   receive COUNT MS  -> data HEX          what the PC sent: up to COUNT bytes
//                                          more, waiting at most MS
//   hangup            -> ok                the far end goes away
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k4950::testing::far_end {

inline constexpr std::string_view kReady = "ready";

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

// Nothing if `hex` is not pairs of hexadecimal digits.
inline std::optional<std::string> FromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

// The next line from a connection, without its end: `pending` keeps what
// came after it, `receive(buffer, size)` returns how many bytes more came
// (0 or less once the connection has ended, and then nothing is returned).
template <typename Receive>
std::optional<std::string> ReadLine(std::string& pending, Receive receive) {
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const auto got = receive(buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace k4950::testing::far_end
