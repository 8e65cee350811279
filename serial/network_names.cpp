#include "serial/network_names.h"

#include <algorithm>
#include <cctype>

namespace k4950::serial {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217";
constexpr std::string_view kRawScheme = "socket";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool HostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

}  // namespace

bool IsNetworkPortName(std::string_view name) {
  const std::size_t colon = name.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
}

std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name, std::string& problem) {
  const std::string given(name);
  const std::size_t sep = name.find("://");
  if (sep == std::string_view::npos) {
    problem = "\"" + given + "\" is not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)";
    return std::nullopt;
  }
  NetworkPortName result;
  const std::string scheme = Lower(name.substr(0, sep));
  if (scheme == kRfc2217Scheme) {
    result.protocol = NetworkProtocol::Rfc2217;
  } else if (scheme == kRawScheme) {
    result.protocol = NetworkProtocol::RawTcp;
  } else {
    problem = "\"" + given + "\": the network ports are rfc2217://HOST:PORT and socket://HOST:PORT";
    return std::nullopt;
  }
  std::string_view rest = name.substr(sep + 3);
  std::string_view host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      problem = "\"" + given + "\": an IPv6 address has no closing ']'";
      return std::nullopt;
    }
    // For "[::1]:4001" `close` is 4, so the host becomes "::1" and `rest` keeps ":4001" for the
    // port check below.
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    const bool v6 = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!v6 || host.find(':') == std::string_view::npos) {
      problem = "\"" + given + "\": [" + std::string(host) + "] is not an IPv6 address";
      return std::nullopt;
    }
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    // Without a colon the whole rest is the host and nothing is left, which the port check then
    // reports. An unbracketed "::1" has its colon at 0, so the empty host leads to the hint about
    // brackets.
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), HostCharacter)) {
      problem = "\"" + given + "\": \"" + std::string(host) +
                "\" is not a host name or address (an IPv6 address goes in brackets)";
      return std::nullopt;
    }
  }
  if (!rest.starts_with(':') || rest.size() < 2) {
    problem = "\"" + given + "\" names no TCP port (HOST:PORT)";
    return std::nullopt;
  }
  rest.remove_prefix(1);
  unsigned long port = 0;
  for (char c : rest) {
    // Testing `port` before it grows keeps it at 655359 or below, so a long row of digits cannot
    // overflow it. "65536" gets through the loop and is refused by the range check after it;
    // "655360" stops at its sixth digit.
    if (c < '0' || c > '9' || port > 65535) {
      problem = "\"" + given + "\": the TCP port is a number from 1 to 65535, nothing after it";
      return std::nullopt;
    }
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port < 1 || port > 65535) {
    problem = "\"" + given + "\": the TCP port is a number from 1 to 65535";
    return std::nullopt;
  }
  result.host = std::string(host);
  result.port = static_cast<std::uint16_t>(port);
  return result;
}

std::string NetworkPortText(const NetworkPortName& name) {
  std::string text(name.protocol == NetworkProtocol::Rfc2217 ? kRfc2217Scheme : kRawScheme);
  text += "://";
  // The parser lets a colon into a host only within brackets, so a colon marks an IPv6 address.
  const bool v6 = name.host.find(':') != std::string::npos;
  text += v6 ? "[" + name.host + "]" : name.host;
  return text + ":" + std::to_string(name.port);
}

std::string NetworkFileField(const NetworkPortName& name) {
  std::string field = name.host;
  for (char& c : field) {
    // "::1" with port 4001 gives "__1-4001".
    if (!HostCharacter(c)) c = '_';
  }
  return field + "-" + std::to_string(name.port);
}

std::string NetworkDescription(NetworkProtocol protocol) {
  return protocol == NetworkProtocol::Rfc2217 ? "RFC 2217 serial server" : "raw TCP serial server";
}

}  // namespace k4950::serial
