#pragma once

// Pieces shared by the URL state machine (url.cpp) and the host parser (url_host.cpp).
// Everything here works on UTF-8 bytes: once the input is known to be well-formed UTF-8, every
// code point the parser compares against is ASCII, and percent-encoding a non-ASCII code point
// is the same as percent-encoding each of its UTF-8 bytes.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo::core::url_detail {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet c0_control_set = [] {
    ByteSet set{};
    for (int i = 0; i < 256; ++i) {
        set[static_cast<std::size_t>(i)] = i < 0x20 || i > 0x7E;
    }
    return set;
}();

constexpr ByteSet with(ByteSet set, std::string_view extra) {
    for (char ch : extra) {
        set[static_cast<unsigned char>(ch)] = true;
    }
    return set;
}

constexpr ByteSet fragment_set = with(c0_control_set, " \"<>`");
constexpr ByteSet query_set = with(c0_control_set, " \"#<>");
constexpr ByteSet special_query_set = with(query_set, "'");
constexpr ByteSet path_set = with(query_set, "?^`{}");
constexpr ByteSet userinfo_set = with(path_set, "/:;=@[\\]|");

inline void append_encoded(std::string& out, unsigned char byte, const ByteSet& set) {
    if (set[byte]) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const char encoded[3] = {'%', hex[byte >> 4], hex[byte & 0xF]};
        out.append(encoded, 3);
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr int hex_value(int c) {
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Returns `input` itself when it is well-formed UTF-8, otherwise a copy in `storage` in which
// every ill-formed sequence became U+FFFD the way the Encoding Standard's decoder does it
// (one replacement per maximal subpart), so browsers and this parser see the same text.
std::string_view repair_utf8(std::string_view input, std::string& storage);

// The host parser: the serialised host, or no value on failure.
std::optional<std::string> parse_host(std::string_view input, bool not_special);

}  // namespace varnelo::core::url_detail
