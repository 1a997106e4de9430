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

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069: they reorder what a file
// manager shows, so that a name can end in a harmless-looking extension it does not have.
bool is_bidi_control(std::string_view sequence) {
    static constexpr std::array<std::string_view, 12> controls{
        "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA",
        "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
        "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
    return std::find(controls.begin(), controls.end(), sequence) != controls.end();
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

// At most `limit` bytes, the extension kept when it is a short one, with no dot or space left
// at the end by the cut.
std::string fit(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) {
        return name;
    }
    auto [stem, extension] = split_extension(name);
    if (extension.size() > 16) {
        extension.clear();
        stem = name;
    }
    std::string out = cut(stem, limit - extension.size());
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
        out.pop_back();
    }
    return out.empty() ? std::string(FALLBACK_DOWNLOAD_NAME) : out + extension;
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
            if (!is_bidi_control(suggested.substr(i, length))) {
                name.append(suggested.substr(i, length));
            }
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
    name = fit(name, MAX_DOWNLOAD_NAME_BYTES);
    if (runs_when_opened(name)) {
        name = fit(name, MAX_DOWNLOAD_NAME_BYTES - std::string_view(HARMLESS_EXTENSION).size()) +
               HARMLESS_EXTENSION;
    }
    return name;
}

bool runs_when_opened(std::string_view name) {
    // Programs, scripts, installers and shortcuts the desktops of Linux and Windows run or
    // install on a double click.
    static constexpr std::array<std::string_view, 45> running{
        ".desktop", ".sh",   ".bash",      ".run",        ".bin",    ".appimage",    ".py",
        ".pl",      ".deb",  ".rpm",       ".flatpakref", ".snap",   ".jar",         ".exe",
        ".com",     ".bat",  ".cmd",       ".msi",        ".msp",    ".msix",        ".appx",
        ".lnk",     ".url",  ".scr",       ".pif",        ".cpl",    ".hta",         ".js",
        ".jse",     ".vbs",  ".vbe",       ".wsf",        ".wsh",    ".ps1",         ".psm1",
        ".reg",     ".inf",  ".msc",       ".scf",        ".gadget", ".application", ".iso",
        ".vhd",     ".vhdx", ".appxbundle"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(running.begin(), running.end(), extension) != running.end();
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
