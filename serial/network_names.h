// Serial servers on the network as port names: "rfc2217://HOST:PORT"
// (Telnet with the COM port option: this program sets the server's line)
// and "socket://HOST:PORT" (raw TCP: the server's own configuration sets
// the line). HOST is a name, an IPv4 address or an IPv6 address in
// brackets ("[::1]"); PORT is a TCP port, 1 to 65535. The scheme is taken
// in any case.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace k4950::serial {

enum class NetworkProtocol { Rfc2217, RawTcp };

// What a transfer on a network port allows the echoes of its probes beyond
// what they show, for the server's and the network's own stalls (a server
// on a busy Raspberry Pi, a loaded switch): the silence asked for before
// the first probe, and the margin after the fifth echo. On a local line
// both are a few tens of milliseconds; a server adds its scheduling twice
// over (the TCP side and the device side), in each direction.
inline constexpr std::chrono::microseconds kNetworkQuietTime{150'000};
inline constexpr std::chrono::microseconds kNetworkEchoMargin{150'000};

struct NetworkPortName {
  NetworkProtocol protocol = NetworkProtocol::Rfc2217;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;

  friend bool operator==(const NetworkPortName&, const NetworkPortName&) = default;
};

// Whether `name` is meant as a network port: it begins with a scheme and
// "://". Such a name is never a device path or a COM name, even when the
// rest of it is wrong.
bool IsNetworkPortName(std::string_view name);

// The server named by `name`; nothing, with `problem` saying why, for a
// name that is not one of the two forms.
std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name, std::string& problem);

// "rfc2217://host:4001", "socket://[::1]:4001": the name in one spelling.
std::string NetworkPortText(const NetworkPortName& name);

// A form of the name for a file name: "host-4001", with every character
// that a file name on some system refuses or treats specially (the colons
// of an IPv6 address) made "_".
std::string NetworkFileField(const NetworkPortName& name);

// "RFC 2217 serial server" or "raw TCP serial server".
std::string NetworkDescription(NetworkProtocol protocol);

}  // namespace k4950::serial
