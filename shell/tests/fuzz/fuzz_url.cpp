// Any bytes go in; whatever parses must serialise to an address that parses back to itself.
// A serialisation that drifts on re-parse would let a saved server address change between
// runs of the shell.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using varnelo::core::parse_url;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = parse_url(input);
    if (!url) {
        return 0;
    }
    const std::string href = url->href();
    // Every getter must be usable on every result.
    const std::string parts = url->protocol() + url->username + url->password +
                              url->host_and_port() + url->hostname() + url->port_string() +
                              url->pathname() + url->search() + url->hash() + url->origin();
    (void)parts;
    const auto again = parse_url(href);
    if (!again) {
        std::fprintf(stderr, "href does not parse again: \"%s\"\n", href.c_str());
        std::abort();
    }
    if (again->href() != href) {
        std::fprintf(stderr, "href changes on re-parse: \"%s\" -> \"%s\"\n", href.c_str(),
                     again->href().c_str());
        std::abort();
    }
    return 0;
}
