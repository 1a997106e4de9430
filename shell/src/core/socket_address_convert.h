#pragma once

// Conversions between SocketAddress and the socket API's address structures, which have the same
// shape on POSIX and on Winsock. Include after the platform's socket headers.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/server_address.h"

namespace varnelo::core::detail {

inline std::optional<SocketAddress> from_sockaddr(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &in.sin_addr, 4);
        return SocketAddress::ipv4(bytes, ntohs(in.sin_port));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        return SocketAddress::ipv6(bytes, ntohs(in6.sin6_port), in6.sin6_scope_id);
    }
    return std::nullopt;
}

// Fills `storage` and returns the length of the structure written.
inline std::size_t to_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
    storage = {};
    if (address.family == SocketAddress::Family::ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(address.port);
        std::memcpy(&in->sin_addr, address.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    in6->sin6_scope_id = address.scope_id;
    return sizeof(sockaddr_in6);
}

}  // namespace varnelo::core::detail
