/*
 * Rewrites JSON text in a single pass, swapping number tokens too large for a double for 0.0 and
 * unpaired surrogate escapes for four-byte UTF-8 characters. Strings are consumed whole, so digits
 * inside them are not taken for numbers. The ordinals of strings that had such an escape are
 * recorded for later lookup. Nothing is validated: malformed input is copied through.
 */
#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

namespace varnelo::core {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `token` is a JSON number whose magnitude is beyond the largest double.
bool json_number_overflows(std::string_view token) {
    // Walks the JSON number grammar first; a malformed token such as "01" or "1." returns false
    // and so stays as it was.
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    const std::size_t int_begin = i;
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (i < token.size() && is_digit(token[i])) {
        while (i < token.size() && is_digit(token[i])) {
            ++i;
        }
    } else {
        return false;
    }
    const std::size_t int_end = i;
    std::size_t frac_begin = i;
    std::size_t frac_end = i;
    if (i < token.size() && token[i] == '.') {
        frac_begin = ++i;
        if (i >= token.size() || !is_digit(token[i])) {
            return false;
        }
        while (i < token.size() && is_digit(token[i])) {
            ++i;
        }
        frac_end = i;
    }
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            negative = token[i] == '-';
            ++i;
        }
        if (i >= token.size() || !is_digit(token[i])) {
            return false;
        }
        while (i < token.size() && is_digit(token[i])) {
            // The cap keeps a very long run of exponent digits from overflowing long long.
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000'000LL);
            ++i;
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    if (i != token.size()) {
        return false;
    }

    // Decimal exponent of the leading significant digit.
    long long leading = 0;
    // "123e2" gives 3 - 1 + 2 = 4, and "0.05e3" gives 3 - 2 = 1, since the 5 is the second
    // fraction digit.
    if (token[int_begin] != '0') {
        leading = static_cast<long long>(int_end - int_begin) - 1 + exponent;
    } else {
        std::size_t k = frac_begin;
        while (k < frac_end && token[k] == '0') {
            ++k;
        }
        if (k == frac_end) {
            return false;  // zero
        }
        leading = exponent - static_cast<long long>(k - frac_begin + 1);
    }
    // The largest double is about 1.8e308, so only exponents from 300 to 310 need the exact
    // conversion below.
    if (leading < 300) {
        return false;
    }
    if (leading > 310) {
        return true;
    }
    double value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc::result_out_of_range;
}

// The code unit of a "\uXXXX" escape starting at `i` (at the reverse solidus), if it is one.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t i) {
    if (i >= text.size() || text.size() - i < 6 || text[i] != '\\' || text[i + 1] != 'u') {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto result = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
    // from_chars stops at the first character that is not a hex digit, so all four must have been
    // consumed.
    if (result.ec != std::errc{} || result.ptr != text.data() + i + 6) {
        return std::nullopt;
    }
    return value;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Writes the four-byte form only, so the code point must be 0x10000 or above.
void append_utf8(std::string& out, unsigned code_point) {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
}

}  // namespace

// The binary search relies on ordinals being stored in ascending order, as the scan appends them.
// Object keys count as strings too.
bool TamedJson::has_lone_surrogate(std::size_t ordinal) const {
    return std::binary_search(strings_with_lone_surrogates.begin(),
                              strings_with_lone_surrogates.end(), ordinal);
}

TamedJson tame_json_text(std::string_view text) {
    TamedJson tamed;
    std::string& out = tamed.text;
    std::size_t copied = 0;
    std::size_t strings = 0;
    // Copies the untouched stretch since the last replacement, then the substitute; calls must
    // come in text order.
    const auto replace = [&](std::size_t begin, std::size_t end, auto&& write) {
        out.append(text.substr(copied, begin - copied));
        write();
        copied = end;
    };

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t ordinal = strings++;
            bool lone = false;
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] != '\\') {
                    ++i;
                    continue;
                }
                const auto unit = unicode_escape_at(text, i);
                if (!unit) {
                    // Skipping both characters keeps an escaped quote from ending the string, and
                    // an escaped backslash from starting a false unicode escape.
                    i += 2;
                    continue;
                }
                if (is_high_surrogate(*unit)) {
                    const auto next = unicode_escape_at(text, i + 6);
                    if (next && is_low_surrogate(*next)) {
                        i += 12;
                        continue;
                    }
                } else if (!is_low_surrogate(*unit)) {
                    i += 6;
                    continue;
                }
                lone = true;
                // Maps D800 to DFFF one to one onto 10F800 to 10FFFF, so the original unit can be
                // recovered; D800 becomes the bytes F4 8F A0 80.
                replace(i, i + 6, [&] { append_utf8(out, 0x10F800 + (*unit - 0xD800)); });
                i += 6;
            }
            ++i;
            if (lone) {
                tamed.strings_with_lone_surrogates.push_back(ordinal);
            }
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < text.size() &&
                   (is_digit(text[end]) || text[end] == '-' || text[end] == '+' ||
                    text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
                ++end;
            }
            if (json_number_overflows(text.substr(i, end - i))) {
                replace(i, end, [&] { out += "0.0"; });
            }
            i = end;
        } else {
            ++i;
        }
    }
    // Every replacement ends past position 0, so zero here means nothing was replaced.
    if (copied == 0) {
        out.assign(text);
    } else {
        out.append(text.substr(copied));
    }
    return tamed;
}

}  // namespace varnelo::core
