/*
 * Makes a full http(s) address out of short or untidy text and tests whether a TCP connection can
 * be made to it. probe_server runs the steps in order: normalize, parse, find host and port, get
 * the socket addresses, try them one by one. A host of four decimal numbers becomes an address
 * directly; other hosts go to the resolver passed in. Resolving and connecting are platform work,
 * reached through the Resolver and tcp_connect_within, so the code here needs no system header.
 */
#include "core/server_address.h"

#include <algorithm>
#include <optional>

#include "core/url.h"

namespace varnelo::core {

namespace {

// The Unicode White_Space characters in UTF-8. None of these byte strings can occur inside
// another character's encoding, so matching bytes at either end is matching characters.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Gives the byte length of the one white space character at the front, not of the whole run; 0
// means none, which ends the trimming loop in normalize_server_url.
std::size_t white_space_prefix(std::string_view text) {
    for (const auto ws : WHITE_SPACE) {
        if (text.starts_with(ws)) {
            return ws.size();
        }
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view text) {
    for (const auto ws : WHITE_SPACE) {
        if (text.ends_with(ws)) {
            return ws.size();
        }
    }
    return 0;
}

// The URL parser serialises an IPv4 host as four decimal numbers; such a host needs no resolver.
std::optional<std::array<std::uint8_t, 4>> dotted_ipv4(std::string_view host) {
    std::array<std::uint8_t, 4> out{};
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (host.empty() || host.front() != '.') {
                return std::nullopt;
            }
            host.remove_prefix(1);
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // Three digits at most keep `value` under 1000. A fourth digit is left in `host`, where
        // the next part's dot test or the final empty test refuses it.
        while (!host.empty() && host.front() >= '0' && host.front() <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(host.front() - '0');
            host.remove_prefix(1);
            ++digits;
        }
        if (digits == 0 || value > 255) {
            return std::nullopt;
        }
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (!host.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

// The last twelve bytes stay zero, so two equal IPv4 addresses also compare equal under the
// defaulted ==.
SocketAddress SocketAddress::ipv4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
    SocketAddress out;
    out.family = Family::ipv4;
    std::copy(address.begin(), address.end(), out.bytes.begin());
    out.port = port;
    return out;
}

SocketAddress SocketAddress::ipv6(const std::array<std::uint8_t, 16>& address, std::uint16_t port,
                                  std::uint32_t scope_id) {
    SocketAddress out;
    out.family = Family::ipv6;
    out.bytes = address;
    out.port = port;
    out.scope_id = scope_id;
    return out;
}

std::string SocketAddress::to_string() const {
    std::string out;
    if (family == Family::ipv4) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                out += '.';
            }
            out += std::to_string(bytes[static_cast<std::size_t>(i)]);
        }
    } else {
        std::array<unsigned, 8> groups{};
        for (std::size_t i = 0; i < 8; ++i) {
            groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        }
        // The longest run of two or more zero groups is written as "::".
        std::size_t best_start = 8;
        // Starting at 1 leaves a lone zero group written as "0", and the strict > below keeps the
        // first of two equally long runs. A best_start of 8 matches no group, so without a run no
        // "::" appears.
        std::size_t best_length = 1;
        for (std::size_t i = 0; i < 8;) {
            std::size_t j = i;
            while (j < 8 && groups[j] == 0) {
                ++j;
            }
            if (j - i > best_length) {
                best_start = i;
                best_length = j - i;
            }
            i = j == i ? i + 1 : j;
        }
        static constexpr char hex[] = "0123456789abcdef";
        out += '[';
        for (std::size_t i = 0; i < 8; ++i) {
            // For ::1 the run starts at 0 with length 7: "::" is written, i moves to 6 and the
            // loop's own step takes it to 7. Group 7 directly follows the run, so it gets no ':'
            // of its own and the result is "[::1]".
            if (i == best_start) {
                out += "::";
                i += best_length - 1;
                continue;
            }
            if (i > 0 && i != best_start + best_length) {
                out += ':';
            }
            bool started = false;
            for (int shift = 12; shift >= 0; shift -= 4) {
                const unsigned digit = (groups[i] >> shift) & 0xF;
                // Leading zeros are dropped, but the last digit is always written: 0x00a0 gives
                // "a0" and 0 gives "0".
                if (digit != 0 || started || shift == 0) {
                    out += hex[digit];
                    started = true;
                }
            }
        }
        if (scope_id != 0) {
            out += '%' + std::to_string(scope_id);
        }
        out += ']';
    }
    return out + ':' + std::to_string(port);
}

std::string normalize_server_url(std::string_view text) {
    while (const std::size_t n = white_space_prefix(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = white_space_suffix(text)) {
        text.remove_suffix(n);
    }
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    if (text.starts_with("http://") || text.starts_with("https://")) {
        return std::string(text);
    }
    return "http://" + std::string(text);
}

Expected<bool> probe_server(std::string_view text, const Resolver& resolver,
                            std::chrono::milliseconds limit) {
    const auto url = parse_url(normalize_server_url(text));
    if (!url) {
        return Error{"Invalid address"};
    }
    if (!url->host || url->host->empty()) {
        return Error{"Address has no host"};
    }
    const std::string& host = *url->host;
    const auto port = url->port ? url->port : url->default_port();
    if (!port) {
        return Error{"Address has no port"};
    }

    std::vector<SocketAddress> addresses;
    if (const auto ipv4 = dotted_ipv4(host)) {
        addresses.push_back(SocketAddress::ipv4(*ipv4, *port));
    } else {
        // The brackets belong to the URL syntax; no resolver takes "[::1]" as an address.
        const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
        auto resolved = resolver(bracketed ? host.substr(1, host.size() - 2) : host, *port);
        if (!resolved) {
            return Error{"Could not resolve " + host + ": " + resolved.error()};
        }
        addresses = std::move(resolved.value());
    }

    // The limit holds for each attempt, not for the whole loop: three addresses that do not answer
    // may take three times `limit`. An empty list also ends in false, not in an error.
    for (const auto& address : addresses) {
        if (tcp_connect_within(address, limit)) {
            return true;
        }
    }
    return false;
}

}  // namespace varnelo::core
