#include "core/download_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace varnelo::core {

namespace {

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool is_reserved_ascii(unsigned char c) {
    static constexpr std::string_view reserved = "/\\<>:\"|?*";
    return c < 0x20 || c == 0x7F || reserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// Cuts `text` to at most `limit` bytes without splitting a character.
std::string cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

bool is_device_name(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Splits "report.csv" into "report" and ".csv"; a name whose only dot leads has no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
    std::string name;
    for (std::size_t i = 0; i < suggested.size();) {
        const std::size_t length = utf8_sequence(suggested, i);
        if (length == 0) {
            name += '_';
            ++i;
        } else if (length == 1) {
            const auto c = static_cast<unsigned char>(suggested[i]);
            name += is_reserved_ascii(c) ? '_' : static_cast<char>(c);
            ++i;
        } else {
            name.append(suggested.substr(i, length));
            i += length;
        }
    }
    const std::size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    if (name.empty()) {
        return FALLBACK_DOWNLOAD_NAME;
    }
    if (is_device_name(name)) {
        name.insert(0, "_");
    }
    if (name.size() > MAX_DOWNLOAD_NAME_BYTES) {
        auto [stem, extension] = split_extension(name);
        if (extension.size() > 16) {
            extension.clear();
            stem = name;
        }
        name = cut(stem, MAX_DOWNLOAD_NAME_BYTES - extension.size()) + extension;
    }
    return name;
}

std::string unique_download_name(const std::string& name,
                                 const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) {
        return name;
    }
    const auto [stem, extension] = split_extension(name);
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) {
            return candidate;
        }
    }
    // Ten thousand copies of one name: give up on the pattern rather than overwrite.
    for (unsigned n = 1;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + extension;
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

}  // namespace varnelo::core
