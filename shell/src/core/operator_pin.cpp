/*
 * Turns the four-part PIN hash text into raw values, or into an error text that names the part at
 * fault. parse_pin_hash cuts the text at its '$' signs, checks the parts from left to right and
 * stops at the first that fails. The salt and hash parts pass through decode_base64, which knows
 * nothing of the size limits; the parser compares the decoded sizes with them.
 */
#include "core/operator_pin.h"

#include <charconv>

namespace varnelo::core {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 == 0 && !text.empty()) {
        // Up to two '=' at the very end, and only there.
        for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i) {
            text.remove_suffix(1);
        }
    }
    // A last group of two characters gives one byte and one of three gives two, but a single
    // character has only 6 bits. A text whose length is no multiple of four keeps its '=', which
    // base64_value then refuses: "TQ=" fails, "TQ==" and "TQ" pass.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = base64_value(c);
        if (value < 0) {
            return std::nullopt;
        }
        // Only the low `count` bits are still to be written; older ones may shift out at the top.
        // "TQ" is 19 and 16, so bits is 1232: the upper 8 of its 12 bits give 77, 'M', and the low
        // 4 are zero.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Leftover bits must be zero, or two spellings would stand for one value.
    if ((bits & ((1u << count) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

PinHashResult parse_pin_hash(std::string_view text) {
    const auto refuse = [](const char* why) {
        return PinHashResult{std::nullopt,
                             std::string("\"operator_pin\" must be a PIN hash "
                                         "(pbkdf2-sha256$<iterations>$<salt>$<hash>): ") +
                                 why};
    };
    constexpr std::string_view kPrefix = "pbkdf2-sha256$";
    if (!text.starts_with(kPrefix)) {
        return refuse("it does not start with pbkdf2-sha256$");
    }
    text.remove_prefix(kPrefix.size());
    const std::size_t first = text.find('$');
    const std::size_t second = first == std::string_view::npos ? first : text.find('$', first + 1);
    if (second == std::string_view::npos || text.find('$', second + 1) != std::string_view::npos) {
        return refuse("it needs exactly four parts separated by $");
    }
    const std::string_view rounds = text.substr(0, first);
    std::uint64_t iterations = 0;
    const auto [end, ec] =
        std::from_chars(rounds.data(), rounds.data() + rounds.size(), iterations);
    // The `end` test refuses "10000x", a value too large for 64 bits sets `ec`, and the empty test
    // must come before front(). A leading zero is refused, so a count has one spelling.
    if (rounds.empty() || ec != std::errc() || end != rounds.data() + rounds.size() ||
        rounds.front() == '0') {
        return refuse("the iterations are not a number");
    }
    if (iterations < MIN_PIN_ITERATIONS || iterations > MAX_PIN_ITERATIONS) {
        return refuse("the iterations must be between 10000 and 2000000");
    }
    const auto salt = decode_base64(text.substr(first + 1, second - first - 1));
    if (!salt || salt->size() < MIN_PIN_SALT_BYTES || salt->size() > MAX_PIN_SALT_BYTES) {
        return refuse("the salt must be 8 to 64 bytes in base64");
    }
    const auto hash = decode_base64(text.substr(second + 1));
    if (!hash || hash->size() != PIN_HASH_BYTES) {
        return refuse("the hash must be 32 bytes in base64");
    }
    return {PinHash{static_cast<std::uint32_t>(iterations), *salt, *hash}, {}};
}

}  // namespace varnelo::core
