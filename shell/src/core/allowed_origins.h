#pragma once

// Where the POS windows of a locked-down till may go: terminal.json's allowed_origins. An entry
// is an origin as a browser writes it ("https://pay.example-psp.com", "http://10.0.0.5:9000"),
// or one whose first label is "*." for every host below a domain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::core {

struct OriginPattern {
    std::string scheme;  // "http" or "https"
    // The serialised host (ASCII domain, dotted IPv4, "[...]" IPv6); with `subdomains`, the
    // domain whose subdomains match.
    std::string host;
    bool subdomains = false;  // "*.": any host below `host`, but not `host` itself
    std::uint16_t port = 0;   // as written, or the scheme's default

    // The normalised spelling, for messages.
    std::string text() const;

    friend bool operator==(const OriginPattern&, const OriginPattern&) = default;
};

struct OriginPatternResult {
    std::optional<OriginPattern> pattern;
    std::string error;  // what is wrong with the text, when there is no pattern
};

// Reads one entry: an http or https scheme, "://", a host (optionally "*." first) and an
// optional port; nothing else, not even a "/" after it. Hosts are read by the URL Standard's
// rules, so "HTTPS://Pay.Example.com:443" and "https://pay.example.com" are the same entry.
OriginPatternResult parse_origin_pattern(std::string_view text);

// Whether the document address `url` (an absolute URL) is on an origin `patterns` allow. Only
// http and https addresses can be.
bool origin_allowed(const std::vector<OriginPattern>& patterns, std::string_view url);

}  // namespace varnelo::core
