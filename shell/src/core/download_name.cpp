#include "core/download_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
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

// Characters a file manager does not show:
// - U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 reorder what it shows, so
//   that a name can end in a harmless-looking extension it does not have;
// - U+00AD, U+180E, U+200B to U+200D, U+2060 to U+2064 and U+FEFF have no width, so that a
//   name can look like another (a leading one hides that the name differs at all).
bool is_hidden_character(std::string_view sequence) {
    static constexpr std::string_view hidden[] = {
        // reordering
        "\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
        "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7",
        "\xE2\x81\xA8", "\xE2\x81\xA9",
        // without width
        "\xC2\xAD", "\xE1\xA0\x8E", "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D",
        "\xE2\x81\xA0", "\xE2\x81\xA1", "\xE2\x81\xA2", "\xE2\x81\xA3", "\xE2\x81\xA4",
        "\xEF\xBB\xBF"};
    return std::find(std::begin(hidden), std::end(hidden), sequence) != std::end(hidden);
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
            if (!is_hidden_character(suggested.substr(i, length))) {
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
    // What runs, installs, mounts or changes settings on a double click:
    // - Windows: Outlook's blocked attachments (its "Level 1" list), which is Windows' own
    //   list of file types that carry code, with the newer package and disk image types;
    // - Linux desktops: launchers, scripts of every shell the desktops open in a terminal,
    //   packages and app bundles their software centres install, disk images their file
    //   managers mount;
    // - macOS' Terminal commands, for a file that travels on a stick.
    static constexpr std::string_view running[] = {
        // Windows
        ".ade", ".adp", ".app", ".application", ".appref-ms", ".appx", ".appxbundle", ".asp",
        ".aspx", ".asx", ".bas", ".bat", ".bgi", ".cer", ".chm", ".cmd", ".cnt", ".com", ".cpl",
        ".crt", ".der", ".diagcab", ".exe", ".fxp", ".gadget", ".grp", ".hlp", ".hpj", ".hta",
        ".htc", ".inf", ".ins", ".iso", ".isp", ".its", ".jar", ".jnlp", ".js", ".jse", ".lnk",
        ".mad", ".maf", ".mag", ".mam", ".maq", ".mar", ".mas", ".mat", ".mau", ".mav", ".maw",
        ".mcf", ".mda", ".mdb", ".mde", ".mdt", ".mdw", ".mdz", ".msc", ".msh", ".msh1", ".msh2",
        ".mshxml", ".msh1xml", ".msh2xml", ".msi", ".msix", ".msixbundle", ".msp", ".mst", ".msu",
        ".ops", ".osd", ".pcd", ".pif", ".plg", ".prf", ".prg", ".printerexport", ".ps1",
        ".ps1xml", ".ps2", ".ps2xml", ".psc1", ".psc2", ".psd1", ".psdm1", ".psm1", ".pst",
        ".reg", ".scf", ".scr", ".sct", ".settingcontent-ms", ".shb", ".shs", ".theme", ".url",
        ".vb", ".vbe", ".vbp", ".vbs", ".vhd", ".vhdx", ".vsmacros", ".vsw", ".webpnp",
        ".website", ".ws", ".wsb", ".wsc", ".wsf", ".wsh", ".xbap", ".xll", ".xnk",
        // Linux desktops
        ".desktop", ".sh", ".bash", ".zsh", ".csh", ".ksh", ".tcsh", ".fish", ".run", ".bin",
        ".appimage", ".py", ".pyc", ".pyo", ".pyw", ".pyz", ".pyzw", ".pl", ".deb", ".rpm",
        ".flatpak", ".flatpakref", ".flatpakrepo", ".snap", ".img", ".dmg",
        // macOS
        ".command", ".tool"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(running), std::end(running), extension) != std::end(running);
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
