/*
 * Resolves hosts with getaddrinfo and makes single, time-limited TCP connection attempts on POSIX
 * systems. Both functions use the sockaddr conversions in detail, so callers see only
 * SocketAddress. A connection attempt starts on a non-blocking socket, waits in poll until the
 * deadline and then asks the socket how the attempt ended. The Socket object closes the descriptor
 * on every return path.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// Owns one descriptor; a negative one, from a failed ::socket call, is not closed. Copying is
// deleted because two owners would close the same descriptor twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Resolver system_resolver() {
    return [](const std::string& host, std::uint16_t port) -> Expected<std::vector<SocketAddress>> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const std::string service = std::to_string(port);
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        if (rc != 0) {
            // EAI_SYSTEM only says that the reason is in errno, so errno is read before another
            // call can change it.
            if (rc == EAI_SYSTEM) {
                return Error{system_error_text(std::error_code(errno, std::system_category()))};
            }
            return Error{::gai_strerror(rc)};
        }
        std::vector<SocketAddress> out;
        for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_addr == nullptr) {
                continue;
            }
            // Entries that yield no SocketAddress are skipped, so the list may be empty although
            // getaddrinfo succeeded.
            if (auto address = detail::from_sockaddr(entry->ai_addr)) {
                out.push_back(*address);
            }
        }
        ::freeaddrinfo(list);
        return out;
    };
}

bool tcp_connect_within(const SocketAddress& address, std::chrono::milliseconds limit) {
    sockaddr_storage storage{};
    const auto length = static_cast<socklen_t>(detail::to_sockaddr(address, storage));
    const Socket socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return false;
    }
    const int flags = ::fcntl(socket.get(), F_GETFL, 0);
    // A blocking connect would wait for the system's own timeout and ignore `limit`.
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }

    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Rounding up matters: 0.4 ms left becomes 1, where rounding down would give 0 and end the
        // wait early. The time left is computed anew each round, so a signal does not extend the
        // limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{socket.get(), POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready == 0) {
            continue;  // the deadline check above decides
        }
        // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0 ||
            pending != 0) {
            return false;
        }
        // Linux reports a refused attempt as writable as well; the hang-up or error bit with no
        // pending error still means no connection.
        return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    }
}

}  // namespace varnelo::core
