#include "core/strict_json.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace varnelo::core {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `token` is a JSON number whose magnitude is beyond the largest double.
bool json_number_overflows(std::string_view token) {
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

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        length = 3;
    } else if (c == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (c == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        length = 4;
    } else if (c == 0xF4) {
        length = 4;
        high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < length) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = utf8_sequence_length(s, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// nlohmann's reader refuses a number too large for a double ("number overflow"), although it is
// well-formed JSON and may sit under a key the shell skips.
std::string tame_huge_numbers(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                i += text[i] == '\\' ? 2 : 1;
            }
            ++i;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < text.size() &&
                   (is_digit(text[end]) || text[end] == '-' || text[end] == '+' ||
                    text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
                ++end;
            }
            if (json_number_overflows(text.substr(i, end - i))) {
                out.append(text.substr(copied, i - copied));
                out += '0';
                copied = end;
            }
            i = end;
        } else {
            ++i;
        }
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace varnelo::core
