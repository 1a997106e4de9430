#pragma once

// A parser for the WHATWG URL Standard, without base URLs: the shell only ever parses absolute
// addresses typed by an operator. QUrl follows RFC 3986 and differs on many inputs that matter
// here (IPv4 shorthand, backslashes, IDNA), so we carry our own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::core {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    // The serialised host: a domain in ASCII form, a dotted IPv4 address, "[...]" for IPv6, an
    // opaque host, or "" for an empty host. No value when the URL has no host at all.
    std::optional<std::string> host;
    // The port as the Standard keeps it: absent when not given or equal to the scheme's default.
    std::optional<std::uint16_t> port;
    // A URL either has an opaque path or a list of segments.
    bool opaque_path = false;
    std::string path_opaque;
    std::vector<std::string> path_segments;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string href() const;           // the full serialisation
    std::string protocol() const;       // scheme + ":"
    std::string hostname() const;       // host or ""
    std::string host_and_port() const;  // "host[:port]" as the Standard's `host` getter
    std::string port_string() const;    // "" or decimal
    std::string pathname() const;
    std::string search() const;  // "" or "?..." (empty query gives "")
    std::string hash() const;    // "" or "#..."
    // "scheme://host[:port]" for http(s), ws(s) and ftp (and for blob: URLs wrapping one of
    // http(s)); "null" for every other URL, whose origin is opaque.
    std::string origin() const;
    bool is_special() const;
    // 80 for http/ws, 443 for https/wss, 21 for ftp; none for file and other schemes.
    std::optional<std::uint16_t> default_port() const;
};

// Parses `input` as an absolute URL with no base. No value means failure.
std::optional<Url> parse_url(std::string_view input);

// The Standard's "domain to ASCII" (UTS #46 through ICU). No value means failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace varnelo::core
