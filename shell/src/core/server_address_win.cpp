/*
 * Resolves hosts and makes time-limited TCP connection attempts with Winsock. Both entry points
 * first make sure that Winsock is started, since its calls fail before that. A connection attempt
 * starts on a non-blocking socket, waits once in select for the rest of the limit and reads the
 * socket's error to learn the result. The Socket object closes the handle on every return path.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "core/atomic_file.h"
#include "core/server_address.h"
#include "core/socket_address_convert.h"

namespace varnelo::core {

namespace {

using Clock = std::chrono::steady_clock;

std::string wsa_error_text(int code) {
    return system_error_text(std::error_code(code, std::system_category()));
}

// Winsock must be started once per process before any resolver or socket call; it stays up until
// the process ends.
int winsock_startup_error() {
    // A static local is initialised once even when several threads arrive together. The stored
    // result goes to later callers too, so a failed start is not tried again.
    static const int error = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return error;
}

// Owns one socket handle. INVALID_SOCKET, not a negative number, marks a failed creation, because
// SOCKET is unsigned.
class Socket {
public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) {
            closesocket(s_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

}  // namespace

Resolver system_resolver() {
    return [](const std::string& host, std::uint16_t port) -> Expected<std::vector<SocketAddress>> {
        if (const int error = winsock_startup_error()) {
            return Error{wsa_error_text(error)};
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        // The host is ASCII (the URL parser's serialisation), so the narrow call is exact.
        const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) {
            // On Windows getaddrinfo returns Winsock error codes, so the system's error text
            // serves for them as well.
            return Error{wsa_error_text(rc)};
        }
        std::vector<SocketAddress> out;
        for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_addr == nullptr) {
                continue;
            }
            if (auto address = detail::from_sockaddr(entry->ai_addr)) {
                out.push_back(*address);
            }
        }
        freeaddrinfo(list);
        return out;
    };
}

bool tcp_connect_within(const SocketAddress& address, std::chrono::milliseconds limit) {
    if (winsock_startup_error() != 0) {
        return false;
    }
    sockaddr_storage storage{};
    const auto length = static_cast<int>(detail::to_sockaddr(address, storage));
    const Socket socket(::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (socket.get() == INVALID_SOCKET) {
        return false;
    }
    u_long non_blocking = 1;
    if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) {
        return false;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
        return true;
    }
    // Winsock reports an attempt under way as WSAEWOULDBLOCK. The code is read at once, before
    // another Winsock call can replace it.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        return false;
    }

    const auto deadline = Clock::now() + limit;
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    // select reports a completed connection in the write set and a failed one in the exception
    // set, so both are watched. Without `failed`, a refused attempt would go unnoticed until the
    // timeout.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket.get(), &writable);
    FD_SET(socket.get(), &failed);
    timeval timeout{};
    // timeval takes whole seconds and the remainder apart: 2500 ms is 2,500,000 microseconds, so 2
    // and 500,000.
    timeout.tv_sec = static_cast<long>(left.count() / 1'000'000);
    timeout.tv_usec = static_cast<long>(left.count() % 1'000'000);
    // Winsock's select is not interrupted by signals; one call covers the whole limit.
    const int ready = select(0, nullptr, &writable, &failed, &timeout);
    if (ready <= 0 || FD_ISSET(socket.get(), &failed) || !FD_ISSET(socket.get(), &writable)) {
        return false;
    }
    int pending = 0;
    int size = static_cast<int>(sizeof pending);
    if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) !=
            0 ||
        pending != 0) {
        return false;
    }
    return true;
}

}  // namespace varnelo::core
