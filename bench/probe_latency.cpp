// How long one probe takes when the answer comes at once: a refused loopback port and a listening
// one, by IPv4 literal (no resolver) and by name (the system resolver).
//
//   bench_probe_latency [runs]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/server_address.h"

using namespace varnelo::core;
using Clock = std::chrono::steady_clock;

namespace {

// A loopback port that listens (accepted connections are drained between runs so the queue never
// fills) or, when not listening, stays bound so that it refuses.
struct Port {
    int fd = -1;
    std::uint16_t number = 0;
};

Port open_port(bool listening) {
    Port port;
    port.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    if (port.fd < 0 || ::bind(port.fd, reinterpret_cast<sockaddr*>(&in), length) != 0 ||
        ::getsockname(port.fd, reinterpret_cast<sockaddr*>(&in), &length) != 0 ||
        (listening && ::listen(port.fd, 64) != 0)) {
        std::perror("loopback port");
        std::exit(1);
    }
    port.number = ntohs(in.sin_port);
    return port;
}

void drain(const Port& port) {
    for (;;) {
        const int fd = ::accept4(port.fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        ::close(fd);
    }
}

struct Row {
    const char* name;
    std::string address;
    bool listening;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const Port listening = open_port(true);
    const Port refused = open_port(false);
    // The listener must not fill up: accept in non-blocking mode after each run.
    const int flags = 1;
    ::ioctl(listening.fd, FIONBIO, &flags);

    const std::vector<Row> rows = {
        {"refused, 127.0.0.1", "http://127.0.0.1:" + std::to_string(refused.number), false},
        {"listening, 127.0.0.1", "http://127.0.0.1:" + std::to_string(listening.number), true},
        {"refused, localhost", "localhost:" + std::to_string(refused.number) + "/", false},
        {"listening, localhost", "localhost:" + std::to_string(listening.number) + "/", true},
    };

    std::printf("probe_server latency, %d runs each (microseconds)\n", runs);
    std::printf("%-24s %10s %10s %10s %8s\n", "case", "median", "p90", "max", "answer");
    for (const auto& row : rows) {
        std::vector<double> micros;
        micros.reserve(static_cast<std::size_t>(runs));
        bool answer = false;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            const auto outcome = probe_server(row.address);
            const auto stop = Clock::now();
            if (!outcome.ok()) {
                std::fprintf(stderr, "%s: %s\n", row.name, outcome.error().c_str());
                return 1;
            }
            answer = outcome.value();
            micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
            if (row.listening) {
                drain(listening);
            }
        }
        std::printf("%-24s %10.1f %10.1f %10.1f %8s\n", row.name, percentile(micros, 0.5),
                    percentile(micros, 0.9), percentile(micros, 1.0), answer ? "true" : "false");
    }
    ::close(listening.fd);
    ::close(refused.fd);
    return 0;
}
