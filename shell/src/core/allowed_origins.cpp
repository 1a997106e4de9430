/*
 * Turns written origin entries into scheme, host and port patterns, and tests page addresses
 * against them. Parsing refuses at the first thing it cannot accept, with a message, and otherwise
 * stores the host as `parse_url` returns it. The check sends the address through that same parser,
 * so both sides are compared in one spelling. Nothing is kept between calls.
 */
#include "core/allowed_origins.h"

#include <algorithm>

#include "core/url.h"

namespace varnelo::core {

namespace {

// Looks at characters only, so it relies on a host that `parse_url` has already accepted. The
// empty test is needed because `all_of` is true for an empty range.
bool is_ipv4(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool host_matches(const OriginPattern& pattern, std::string_view host) {
    if (!pattern.subdomains) {
        return host == pattern.host;
    }
    // A label boundary: "*.example.com" takes "a.example.com", never "badexample.com".
    return host.size() > pattern.host.size() + 1 && host.ends_with(pattern.host) &&
           host[host.size() - pattern.host.size() - 1] == '.';
}

}  // namespace

std::string OriginPattern::text() const {
    std::string out = scheme + "://" + (subdomains ? "*." : "") + host;
    const std::uint16_t default_port = scheme == "https" ? 443 : 80;
    if (port != default_port) {
        out += ":" + std::to_string(port);
    }
    return out;
}

OriginPatternResult parse_origin_pattern(std::string_view text) {
    const auto refuse = [](std::string why) { return OriginPatternResult{std::nullopt, why}; };
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) {
        return refuse("not an origin (scheme://host[:port])");
    }
    std::string scheme(text.substr(0, separator));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (scheme != "http" && scheme != "https") {
        return refuse("only http and https origins can be allowed");
    }
    std::string_view authority = text.substr(separator + 3);
    // The URL parser would quietly take a path, a query, user names or backslashes; an
    // origin has none of them, and a till's rule must mean exactly what it says.
    if (authority.find_first_of("/\\?#@ \t\r\n") != std::string_view::npos) {
        return refuse("an origin has no path, query or user name (scheme://host[:port])");
    }
    const bool subdomains = authority.starts_with("*.");
    if (subdomains) {
        // Taken off before parsing, so that `host` holds the bare domain that `host_matches`
        // compares as a suffix.
        authority.remove_prefix(2);
    }
    if (authority.find('*') != std::string_view::npos) {
        return refuse("\"*.\" may only stand first, for the subdomains of a domain");
    }
    if (authority.empty() || authority.front() == ':') {
        return refuse("no host");
    }
    const std::optional<Url> url = parse_url(scheme + "://" + std::string(authority));
    if (!url || !url->host || url->host->empty()) {
        return refuse("not a valid host or port");
    }
    OriginPattern pattern;
    pattern.scheme = scheme;
    pattern.host = *url->host;
    pattern.subdomains = subdomains;
    // With the default filled in, an entry with ":443" and one without compare equal under https.
    pattern.port = url->port.value_or(url->default_port().value_or(0));
    if (subdomains && (pattern.host.front() == '[' || is_ipv4(pattern.host))) {
        return refuse("\"*.\" needs a domain name, not an address");
    }
    return {pattern, {}};
}

bool origin_allowed(const std::vector<OriginPattern>& patterns, std::string_view url) {
    const std::optional<Url> parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host) {
        return false;
    }
    const std::uint16_t port = parsed->port.value_or(parsed->default_port().value_or(0));
    // An empty list allows nothing.
    return std::any_of(patterns.begin(), patterns.end(), [&](const OriginPattern& pattern) {
        return pattern.scheme == parsed->scheme && pattern.port == port &&
               host_matches(pattern, *parsed->host);
    });
}

}  // namespace varnelo::core
