#pragma once

// Turning an operator's short address into an http(s) address, and asking whether anything
// accepts TCP connections there.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace varnelo::core {

// One IPv4 or IPv6 socket address, free of any system header.
struct SocketAddress {
    enum class Family : std::uint8_t { ipv4, ipv6 };

    Family family = Family::ipv4;
    // Network byte order; an IPv4 address uses the first four bytes.
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;  // IPv6 only

    static SocketAddress ipv4(std::array<std::uint8_t, 4> address, std::uint16_t port);
    static SocketAddress ipv6(const std::array<std::uint8_t, 16>& address, std::uint16_t port,
                              std::uint32_t scope_id = 0);

    // "127.0.0.1:8000", "[::1]:8000"
    std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Host text (a domain, a dotted IPv4 address or a bare IPv6 address) and port → the addresses to
// try, in order, or the system's description of why there are none.
using Resolver = std::function<Expected<std::vector<SocketAddress>>(const std::string& host,
                                                                    std::uint16_t port)>;

// The operating system's resolver (getaddrinfo, stream sockets, any family, the system's order).
Resolver system_resolver();

inline constexpr std::chrono::milliseconds PROBE_CONNECT_LIMIT{4000};

// Trims Unicode white space at both ends, drops every trailing '/', and puts "http://" in front
// unless the text already starts with "http://" or "https://" (case-sensitive).
std::string normalize_server_url(std::string_view text);

// True when a TCP handshake with the address's host and port completes within `limit` for one of
// the resolved addresses (tried in order), false when none does. Error texts: "Invalid address",
// "Address has no host", "Address has no port", "Could not resolve <host>: <reason>".
Expected<bool> probe_server(std::string_view text, const Resolver& resolver = system_resolver(),
                            std::chrono::milliseconds limit = PROBE_CONNECT_LIMIT);

// One connection attempt: completes the handshake within `limit`, then closes at once without
// sending anything.
bool tcp_connect_within(const SocketAddress& address, std::chrono::milliseconds limit);

}  // namespace varnelo::core
