#pragma once

// The shop administrator's settings for a terminal: terminal.json, read-only for the shell.
// A per-user file sits beside config.json; a machine-wide file (dropped by the administrator
// for a whole fleet) wins key by key over it. A missing file gives the defaults; a malformed
// one is ignored as a whole and reported once.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/allowed_origins.h"
#include "core/operator_pin.h"

namespace varnelo::core {

inline constexpr const char* TERMINAL_FILE_NAME = "terminal.json";

// What the POS Server's origin may be granted without asking. Anything else is denied.
enum class Grant { camera, microphone, geolocation, notifications, clipboard_read };

struct TerminalSettings {
    std::string printer;               // print queue for silent printing; empty: system default
    std::optional<bool> silent_print;  // unset: silent in kiosk mode, with a dialog windowed
    std::vector<Grant> grant;          // no duplicates
    // SHA-256 fingerprints of certificates accepted for the POS Server's host: 64 upper-case
    // hexadecimal digits each, no separators.
    std::vector<std::string> trusted_certificates;
    // The display stays on while the POS page is shown: no screen saver, no blanking.
    bool keep_screen_on = false;
    // Where the POS windows' documents may come from besides the POS Server's origin; unset:
    // anywhere. No duplicates.
    std::optional<std::vector<OriginPattern>> allowed_origins;
    // Asked before the operator leaves kiosk mode; unset: nobody is asked.
    std::optional<PinHash> operator_pin;

    bool grants(Grant g) const;
    bool silent(bool kiosk) const { return silent_print.value_or(kiosk); }
    // Whether `fingerprint` (any accepted spelling) is one of trusted_certificates.
    bool trusts(std::string_view fingerprint) const;

    friend bool operator==(const TerminalSettings&, const TerminalSettings&) = default;
};

// The keys a terminal.json text sets; each member present only when the file sets it.
struct TerminalSettingsFile {
    std::optional<std::string> printer;
    std::optional<bool> silent_print;
    std::optional<std::vector<Grant>> grant;
    std::optional<std::vector<std::string>> trusted_certificates;
    std::optional<bool> keep_screen_on;
    std::optional<std::vector<OriginPattern>> allowed_origins;
    std::optional<PinHash> operator_pin;
};

// The settings of one file's text, or an error text saying what is wrong with it. Read as
// strictly as config.json (one JSON object; no byte-order mark, NUL byte or invalid UTF-8; a key
// given twice is an error) and no larger than 1 MiB. A known key with a value of the wrong type,
// an unknown permission name or a string that is no SHA-256 fingerprint makes the whole text
// unusable: half a fleet's settings would be worse than none. Unknown keys are skipped; an entry
// repeated in a list counts once.
struct TerminalParseResult {
    std::optional<TerminalSettingsFile> file;
    std::string error;
};
TerminalParseResult parse_terminal_text(std::string_view bytes);

// "AB:CD:…", "abcd…", "sha256/…" and the like → 64 upper-case hex digits; empty if not one.
std::string normalize_fingerprint(std::string_view text);

// Reads the files in order of rising precedence (the user's, then the machine's); `report`
// gets one line for each file that exists but cannot be used, naming the file and the problem.
TerminalSettings load_terminal_settings(const std::vector<std::filesystem::path>& files,
                                        const std::function<void(const std::string&)>& report);

}  // namespace varnelo::core
