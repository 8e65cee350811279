// What a name lookup found, as both systems' sockets connect to it and name
// it in their messages: "127.0.0.1 port 4001", "[::1] port 4001".
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace k4950::serial {

struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
  std::string text;  // "127.0.0.1 port 4001", "[::1] port 4001"
};

inline std::string AddressText(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + " port " + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "] port " + std::to_string(ntohs(v6->sin6_port));
}

// The addresses of getaddrinfo's list, in its order.
inline std::vector<NetAddress> AddressesOf(const addrinfo* found) {
  std::vector<NetAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    NetAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = static_cast<socklen_t>(entry->ai_addrlen);
    address.family = entry->ai_family;
    address.text = AddressText(entry->ai_addr);
    addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace k4950::serial
