// Hosts: IPv4 (with the shorthand, octal and hex forms browsers accept), IPv6, opaque hosts of
// non-special URLs, and domains through UTS #46.

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.h"
#include "core/url_internal.h"

namespace varnelo::core {
namespace url_detail {
namespace {

// The forbidden host code points; forbidden domain code points add the C0 controls, '%' and
// DEL.
constexpr ByteSet forbidden_host_set = [] {
    ByteSet set{};
    // The explicit length is needed because the text starts with NUL: a view built from the bare
    // literal would end there and leave the set empty.
    for (char ch : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18)) {
        set[static_cast<unsigned char>(ch)] = true;
    }
    return set;
}();

constexpr ByteSet forbidden_domain_set = [] {
    ByteSet set = forbidden_host_set;
    for (int i = 0; i < 0x20; ++i) {
        set[static_cast<std::size_t>(i)] = true;
    }
    // A '%' can remain after percent_decode, from "%25" or from a malformed escape such as "%zz",
    // so domains holding one are refused here.
    set['%'] = true;
    set[0x7F] = true;
    return set;
}();

bool is_ascii(std::string_view text) {
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Decodes each well-formed "%XY" in one pass and copies everything else through, so "%4" and "%zz"
// stay as they are. The result can be ill-formed UTF-8, which is why parse_host repairs it next.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out.push_back(
                static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            // Skips the two digits, and the decoded byte is not looked at again: "%2541" becomes
            // "%41", not "A".
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------- IPv4

// Values are capped just above 2^32: every check made on them only needs to know whether they
// exceed 255 or 256^4, and an operator can type a thousand digits.
constexpr std::uint64_t ipv4_cap = std::uint64_t{1} << 33;

// Reads one part of an IPv4 address: "0x" or "0X" selects hex, another leading zero octal,
// anything else decimal. A bare "0" stays decimal, "0x" with no digits gives 0, and "08" fails
// because 8 is not an octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(ch)) {
            digit = hex_value(ch);
        } else if (is_ascii_digit(ch) && ch - '0' < radix) {
            digit = ch - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Capping at each step keeps the next multiplication far from overflowing 64 bits. The
        // loop still runs on, so a bad character after a thousand digits is still a failure.
        if (value > ipv4_cap) {
            value = ipv4_cap;
        }
    }
    return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and even an empty input gives one part;
// parse_ipv4 relies on that when it calls back(). The parts are views into the input and must not
// outlive it.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether parse_host must treat a domain as IPv4. Once this returns true there is no way
// back to a domain: "foo.0x4" fails in parse_ipv4 instead of being kept as a name.
bool ends_in_a_number(std::string_view input) {
    // Only the last label (or the one before a final dot) matters; no need to split it all.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) {
            return false;
        }
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool digits_only = true;
        for (char ch : last) {
            digits_only = digits_only && is_ascii_digit(ch);
        }
        if (digits_only) {
            return true;
        }
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    // One final dot is allowed, as in "1.2.3.4.". The size check leaves at least one part, so an
    // empty input fails in parse_ipv4_number below.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    // Every number but the last stands for a single octet; the last one fills all the octets that
    // remain.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // With one to four numbers the limit is 256^(5 - count): 2^32 for a lone number, 2^24 for two,
    // 256 for four.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return std::nullopt;
    }
    std::uint64_t ipv4 = numbers.back();
    // The numbers before the last go into the octets from the top down. "127.1" starts as 1, adds
    // 127 << 24 and gives 127.0.0.1. The limit above keeps the last number below the lowest of
    // these octets, so the sum fits 32 bits.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

// ---------------------------------------------------------------- IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the text between the brackets. piece_index is the next 16-bit piece to fill, and compress
// remembers where the pieces after "::" begin; they are stored right there and moved to the end
// once their number is known.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
    Ipv6 address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const std::size_t n = input.size();
    // Returns -1 past the end. The cast to unsigned char matters: with a signed char, byte 0xFF
    // would also read as -1 and look like the end of the input.
    auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading colon is valid only as part of "::". Piece 0 is then left at zero and counting
    // goes on from 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return std::nullopt;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // The colon after a piece is consumed further down, so a colon seen here is the second of
        // a "::". A second "::" would make the number of zero pieces ambiguous, so it fails.
        if (at(pointer) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Takes at most four digits; a fifth is neither ':' nor the end, so the separator check
        // below rejects "12345".
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them
            // again as decimal. The tail fills two pieces, hence the bound of 6 on piece_index.
            pointer -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return std::nullopt;
                }
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    // A further digit after a zero is refused, so "01" fails here although
                    // parse_ipv4_number would take it as octal. Checking against 255 after each
                    // digit also keeps the value from overflowing.
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                // Two numbers share one piece, the first in the high byte: 192 then 168 gives 192
                // * 256 + 168 = 0xC0A8. piece_index therefore advances after the second and fourth
                // numbers.
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single trailing colon, as in "1:", is an error. "1::" passes because its second
            // colon is still waiting here and is handled by the next round.
            if (at(pointer) == -1) {
                return std::nullopt;
            }
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces stored after "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2", compress is 2 and piece_index 3, so one swap moves the 2 from slot 2 to slot
        // 7. Without "::", exactly eight pieces are required.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first of the longest runs of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
    // lets the first of two equally long runs win.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best) {
            best = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // The piece before the run has already written its own colon, so one more completes
            // "::"; only a run at the very start has to write both. The index then skips the rest
            // of the run.
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Drops leading zeros but keeps the last digit: 0x00A0 is written "a0" and 0 is
            // written "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(hex[digit]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
    return out;
}

// ---------------------------------------------------------------- opaque hosts

std::optional<std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        // '%' is not in this set, so existing escapes pass through undecoded. Letter case is kept
        // too, and an empty input gives an empty host.
        if (forbidden_host_set[byte]) {
            return std::nullopt;
        }
        // Controls, DEL and non-ASCII bytes are escaped one byte at a time, so U+00E9 becomes
        // "%C3%A9".
        append_encoded(out, byte, c0_control_set);
    }
    return out;
}

// ---------------------------------------------------------------- UTS #46

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU's UTS #46 objects are immutable once opened and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
    static const auto open = [](std::uint32_t extra) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                                      &status);
        // If ICU cannot open the object, the null pointer is kept for the life of the process and
        // icu_to_ascii fails on each call that needs it.
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    };
    static const std::unique_ptr<UIDNA, IdnaCloser> lenient = open(0);
    static const std::unique_ptr<UIDNA, IdnaCloser> strict = open(UIDNA_USE_STD3_RULES);
    return be_strict ? strict.get() : lenient.get();
}

std::optional<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
    const UIDNA* idna = uts46(be_strict);
    // ICU takes lengths as int32_t; this bound keeps both the domain size and the first buffer
    // size within that range.
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return std::nullopt;
    }
    // CheckHyphens is off in both modes; VerifyDnsLength only when strict. ICU always checks
    // both, so their errors are dropped here.
    std::uint32_t ignored =
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (!be_strict) {
        ignored |=
            UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    }
    std::string out(domain.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        // Set afresh for each attempt, since the initializer also fills in the structure size that
        // ICU checks.
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        // On overflow ICU reports the length it needs, so the second attempt uses a buffer of that
        // size plus one byte for the terminating NUL.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Problems with the call itself arrive in status, problems with the domain in info.errors,
        // so both must be checked.
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::nullopt;
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        return serialize_ipv6(*address);
    }
    if (not_special) {
        return parse_opaque_host(input);
    }
    const std::string decoded = percent_decode(input);
    // The view returned by repair_utf8 points into either decoded or storage, so both must stay
    // alive while domain is used.
    std::string storage;
    const std::string_view domain = repair_utf8(decoded, storage);
    auto ascii = domain_to_ascii(domain, false);
    if (!ascii) {
        return std::nullopt;
    }
    // Testing the converted text lets "%31" and full-width digits count as digits too.
    if (ends_in_a_number(*ascii)) {
        const auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4) {
            return std::nullopt;
        }
        return serialize_ipv4(*ipv4);
    }
    return ascii;
}

}  // namespace url_detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    using namespace url_detail;
    std::string storage;
    // parse_host has already repaired its text, but this function is also declared in url.h and
    // can be called directly with arbitrary bytes.
    domain = repair_utf8(domain, storage);
    std::string result;
    if (!be_strict && is_ascii(domain)) {
        // Web compatibility: an ASCII domain is only lower-cased, even when a label starting
        // with "xn--" would not survive UTS #46 validation (browsers load such sites).
        result.reserve(domain.size());
        for (char ch : domain) {
            result.push_back(ascii_lower(ch));
        }
    } else {
        auto converted = icu_to_ascii(domain, be_strict);
        if (!converted) {
            return std::nullopt;
        }
        result = std::move(*converted);
    }
    // Catches an empty input as well as one that the mapping reduces to nothing, such as a lone
    // soft hyphen.
    if (result.empty()) {
        return std::nullopt;
    }
    // The check runs on the result, not the input, because the mapping can produce forbidden
    // characters: a full-width percent sign turns into '%'.
    for (char ch : result) {
        if (forbidden_domain_set[static_cast<unsigned char>(ch)]) {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace varnelo::core
