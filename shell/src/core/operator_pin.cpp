#include "core/operator_pin.h"

#include <algorithm>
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

std::int64_t pin_lock_length_ms(int locks) {
    std::int64_t length = FIRST_PIN_LOCK_MS;
    for (int i = 1; i < locks && length < LONGEST_PIN_LOCK_MS; ++i) {
        length *= 2;
    }
    return std::min(length, LONGEST_PIN_LOCK_MS);
}

PinLockout after_wrong_pin(PinLockout state, std::int64_t now) {
    if (++state.wrong >= WRONG_PINS_BEFORE_LOCK) {
        state.wrong = 0;
        state.locks = std::min(state.locks + 1, 1000);
        state.locked_until = now + pin_lock_length_ms(state.locks);
    }
    return state;
}

std::int64_t pin_lock_left_ms(const PinLockout& state, std::int64_t now) {
    if (state.locks <= 0 || state.locked_until <= now) {
        return 0;
    }
    return std::min(state.locked_until - now, pin_lock_length_ms(state.locks));
}

std::string write_pin_lockout(const PinLockout& state) {
    return std::to_string(state.wrong) + ' ' + std::to_string(state.locks) + ' ' +
           std::to_string(state.locked_until) + '\n';
}

std::optional<PinLockout> parse_pin_lockout(std::string_view text) {
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    text.remove_suffix(1);
    PinLockout state;
    const auto number = [&text](auto& value, bool last) {
        const char* end = text.data() + text.size();
        if (text.empty() || text.front() < '0' || text.front() > '9') {
            return false;
        }
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc{} || (last ? ptr != end : (ptr == end || *ptr != ' '))) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + (last ? 0 : 1));
        return true;
    };
    if (!number(state.wrong, false) || !number(state.locks, false) ||
        !number(state.locked_until, true) || state.wrong >= WRONG_PINS_BEFORE_LOCK ||
        state.locks > 1000) {
        return std::nullopt;
    }
    return state;
}

std::optional<std::filesystem::path> pin_lockout_path(const ConfigLocation& location) {
    if (!location.roaming_base || location.roaming_base->empty()) {
        return std::nullopt;
    }
    return *location.roaming_base / location.identifier / PIN_LOCKOUT_FILE_NAME;
}

}  // namespace varnelo::core
