/*
 * Turns terminal.json texts into one settings record, with later files overriding earlier ones key
 * by key. load_terminal_settings reads each path with a size bound, passes the bytes to
 * parse_terminal_text and copies just the keys that the file set. That parser refuses unsuitable
 * bytes before nlohmann's event parser sees them; the events then drive a TerminalReader. In the
 * reader, key() picks a slot and the value events that follow are stored by that slot and the
 * nesting depth. A handler that returns false stops the parse, and the first error recorded is the
 * one reported.
 */
#include "core/terminal_settings.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/strict_json.h"

namespace varnelo::core {

namespace {

using Json = nlohmann::json;

// Far beyond any real file; a bigger one is a mistake (or worse), not settings.
constexpr std::size_t MAX_FILE_BYTES = 1024 * 1024;

// The order must match the Grant enumerators, because grant_named casts the index straight to a
// Grant: "clipboard-read" at index 4 becomes Grant::clipboard_read. A new permission goes at the
// same position in both.
constexpr std::string_view GRANT_NAMES[] = {"camera", "microphone", "geolocation", "notifications",
                                            "clipboard-read"};

std::optional<Grant> grant_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(GRANT_NAMES); ++i) {
        if (GRANT_NAMES[i] == name) {
            return static_cast<Grant>(i);
        }
    }
    return std::nullopt;
}

// A value from the file, fit for one line of an error message: the file may hold anything, and
// the line goes to a terminal or a journal.
std::string shown(std::string_view text) {
    // Counted in bytes of `out`, opening quote included, so 63 ASCII characters of the value fit.
    // The ellipsis and the closing quote come on top.
    constexpr std::size_t MAX_SHOWN = 64;
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // Whole UTF-8 sequences are taken, so the cut never splits a character. The length is 0
        // for a malformed byte; raising it to 1 keeps the loop moving.
        const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(text, i));
        if (out.size() + length > MAX_SHOWN) {
            out += "…";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // Control bytes would break the single line or act on a terminal, so a value with a line
        // feed between a and b is shown as "a?b".
        out += (c < 0x20 || c == 0x7F) ? std::string("?") : std::string(text.substr(i, length));
        i += length;
    }
    return out + "\"";
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Folds ASCII letters only, whatever the locale. The size test must come first, since std::equal
// reads as many characters from `text` as `prefix` has.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
}

// Reads the settings straight from the parser's events, which (unlike a parsed document) show
// a key that is given twice.
class TerminalReader {
public:
    // Mutable so that the caller can move the result out. Use it only after a successful parse: a
    // failed one leaves the keys read up to that point.
    TerminalSettingsFile& file() { return file_; }
    const std::string& error() const { return error_; }

    // A null is a value of the wrong type for a known key, not a way to leave the key unset.
    bool null() { return scalar(Kind::other); }
    bool boolean(bool v) { return scalar(Kind::boolean, nullptr, v); }
    bool number_integer(Json::number_integer_t) { return scalar(Kind::other); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(Kind::other); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Kind::other); }
    // Passes the parser's own string by pointer, so that scalar() may move from it instead of
    // copying.
    bool string(Json::string_t& s) { return scalar(Kind::string, &s); }
    bool binary(Json::binary_t&) { return fail("binary data"); }

    bool start_object(std::size_t) { return start(false); }
    bool start_array(std::size_t) { return start(true); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(Json::string_t& k) {
        // Deeper keys can only belong to the value of an unknown key, as known keys refuse
        // objects. They are neither matched nor checked for duplicates.
        if (depth_ != 1) {
            return true;
        }
        // Recorded before the name is looked at, so an unknown key given twice is an error too.
        if (!keys_.insert(k).second) {
            return fail("the key " + shown(k) + " is given twice");
        }
        if (k == "printer") {
            slot_ = Slot::printer;
        } else if (k == "silent_print") {
            slot_ = Slot::silent_print;
        } else if (k == "grant") {
            slot_ = Slot::grant;
        } else if (k == "trusted_certificates") {
            slot_ = Slot::trusted_certificates;
        } else if (k == "keep_screen_on") {
            slot_ = Slot::keep_screen_on;
        } else if (k == "allowed_origins") {
            slot_ = Slot::allowed_origins;
        } else if (k == "operator_pin") {
            slot_ = Slot::operator_pin;
        } else {
            slot_ = Slot::skipped;
        }
        return true;
    }

    // Called by the parser for a syntax error. An error already recorded by a handler stays, as it
    // says more.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        if (error_.empty()) {
            error_ = "not valid JSON (at byte " + std::to_string(position) + ")";
        }
        return false;
    }

private:
    enum class Kind { string, boolean, other };
    // Where the value of the latest top-level key goes. It stays set while a list is open, so that
    // each element still finds its list.
    enum class Slot {
        printer,
        silent_print,
        grant,
        trusted_certificates,
        keep_screen_on,
        allowed_origins,
        operator_pin,
        skipped
    };

    bool fail(std::string text) {
        if (error_.empty()) {
            error_ = std::move(text);
        }
        return false;
    }

    bool is_list_slot() const {
        return slot_ == Slot::grant || slot_ == Slot::trusted_certificates ||
               slot_ == Slot::allowed_origins;
    }

    std::string list_type_error() const {
        switch (slot_) {
            case Slot::grant:
                return "\"grant\" must be an array of permission names";
            case Slot::allowed_origins:
                return "\"allowed_origins\" must be an array of origins";
            default:
                return "\"trusted_certificates\" must be an array of strings";
        }
    }

    // Handles an opening brace or bracket. Only containers that are let through raise depth_, and
    // end() lowers it again for each of them.
    bool start(bool array) {
        if (depth_ == 0) {
            if (array) {
                return fail("the file must hold one JSON object");
            }
        } else if (depth_ == 1 && is_list_slot()) {
            if (!array) {
                return fail(list_type_error());
            }
            // The list is created when its bracket opens, so an empty array still counts as set:
            // "grant": [] replaces an earlier file's list, while a missing key leaves that list
            // alone.
            if (slot_ == Slot::grant) {
                file_.grant.emplace();
            } else if (slot_ == Slot::allowed_origins) {
                file_.allowed_origins.emplace();
            } else {
                file_.trusted_certificates.emplace();
            }
        } else if (depth_ == 1 && slot_ != Slot::skipped) {
            // An object or array where a single value belongs. Kind::other suits none of these
            // slots, so scalar() fails with the message for the key.
            return scalar(Kind::other);
        } else if (depth_ == 2 && is_list_slot()) {
            return fail(list_type_error());
        }
        ++depth_;
        return true;
    }

    bool end() {
        --depth_;
        return true;
    }

    // Stores or refuses one plain value. `text` is null unless `kind` is Kind::string, so each
    // case checks the kind before it dereferences the pointer.
    bool scalar(Kind kind, Json::string_t* text = nullptr, bool flag = false) {
        if (depth_ == 0) {
            return fail("the file must hold one JSON object");
        }
        if (depth_ == 2 && is_list_slot()) {
            return list_item(kind, text);
        }
        // What is left at this depth lies inside an unknown key's value and is passed over.
        if (depth_ != 1) {
            return true;
        }
        switch (slot_) {
            case Slot::printer:
                if (kind != Kind::string) {
                    return fail("\"printer\" must be a string");
                }
                file_.printer = std::move(*text);
                return true;
            case Slot::silent_print:
                if (kind != Kind::boolean) {
                    return fail("\"silent_print\" must be true or false");
                }
                file_.silent_print = flag;
                return true;
            case Slot::operator_pin: {
                if (kind != Kind::string) {
                    return fail("\"operator_pin\" must be a string");
                }
                // The parser's error is passed on as it is, without shown(*text) as for other
                // values: the text might be a PIN typed in plain, and the message goes to a log.
                PinHashResult parsed = parse_pin_hash(*text);
                if (!parsed.pin) {
                    return fail(std::move(parsed.error));
                }
                file_.operator_pin = std::move(parsed.pin);
                return true;
            }
            case Slot::keep_screen_on:
                if (kind != Kind::boolean) {
                    return fail("\"keep_screen_on\" must be true or false");
                }
                file_.keep_screen_on = flag;
                return true;
            case Slot::grant:
            case Slot::trusted_certificates:
            case Slot::allowed_origins:
                // A lone value is not taken as a list of one: "grant": "camera" is an error.
                return fail(list_type_error());
            case Slot::skipped:
                return true;
        }
        return false;
    }

    // Adds one element to the open list. start() has already created that list, which is why the
    // optionals are dereferenced here without a check.
    bool list_item(Kind kind, Json::string_t* text) {
        if (kind != Kind::string) {
            return fail(list_type_error());
        }
        if (slot_ == Slot::grant) {
            const auto grant = grant_named(*text);
            if (!grant) {
                return fail("unknown permission " + shown(*text) +
                            " in \"grant\" (known: camera, microphone, geolocation, "
                            "notifications, clipboard-read)");
            }
            if (std::find(file_.grant->begin(), file_.grant->end(), *grant) == file_.grant->end()) {
                file_.grant->push_back(*grant);
            }
            return true;
        }
        if (slot_ == Slot::allowed_origins) {
            OriginPatternResult parsed = parse_origin_pattern(*text);
            if (!parsed.pattern) {
                return fail("not an origin in \"allowed_origins\": " + shown(*text) + " (" +
                            parsed.error + ")");
            }
            auto& list = *file_.allowed_origins;
            // Compares the parsed patterns rather than the spellings in the file; the first
            // occurrence keeps its place.
            if (std::find(list.begin(), list.end(), *parsed.pattern) == list.end()) {
                list.push_back(std::move(*parsed.pattern));
            }
            return true;
        }
        // Normalizing before the search makes two spellings of one fingerprint, say with and
        // without colons, count as a single entry.
        std::string fingerprint = normalize_fingerprint(*text);
        if (fingerprint.empty()) {
            return fail("not a SHA-256 fingerprint in \"trusted_certificates\": " + shown(*text));
        }
        auto& list = *file_.trusted_certificates;
        if (std::find(list.begin(), list.end(), fingerprint) == list.end()) {
            list.push_back(std::move(fingerprint));
        }
        return true;
    }

    TerminalSettingsFile file_;
    std::string error_;
    // Containers now open: 0 before the top-level object, 1 among its keys, 2 inside a list or an
    // unknown key's container.
    std::size_t depth_ = 0;
    Slot slot_ = Slot::skipped;
    std::set<std::string> keys_;
};

// The file's bytes, or the reason it cannot be used; `absent` is set when there is no file.
std::optional<std::string> read_bounded(const std::filesystem::path& path, bool& absent,
                                        std::string& problem) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Tested before `ec`, which may also be set for a missing file. Absence is normal and must not
    // be reported as a read problem.
    absent = status.type() == std::filesystem::file_type::not_found;
    if (absent) {
        return std::nullopt;
    }
    if (ec) {
        problem = "cannot be read (" + ec.message() + ")";
        return std::nullopt;
    }
    // A FIFO or a device would block or never end.
    if (status.type() != std::filesystem::file_type::regular) {
        problem = "is not a regular file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot be read";
        return std::nullopt;
    }
    std::string content;
    char chunk[16384];
    // The last, short read fails but still delivers bytes, hence the gcount() test. Reading stops
    // at most one chunk past the limit: 64 chunks make exactly 1 MiB, so one more read tells a
    // file of that size from a larger one, which parse_terminal_text then refuses.
    while (content.size() <= MAX_FILE_BYTES && (in.read(chunk, sizeof chunk) || in.gcount() > 0)) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits as well; only the bad bit means that reading
    // itself went wrong.
    if (in.bad()) {
        problem = "cannot be read";
        return std::nullopt;
    }
    return content;
}

}  // namespace

bool TerminalSettings::grants(Grant g) const {
    return std::find(grant.begin(), grant.end(), g) != grant.end();
}

// The stored list is expected in normalized form, as the reader leaves it. Text that is no
// fingerprint normalizes to an empty string and matches nothing.
bool TerminalSettings::trusts(std::string_view fingerprint) const {
    const std::string wanted = normalize_fingerprint(fingerprint);
    return !wanted.empty() && std::find(trusted_certificates.begin(), trusted_certificates.end(),
                                        wanted) != trusted_certificates.end();
}

std::string normalize_fingerprint(std::string_view text) {
    // Surrounding blanks, then the forms an administrator copies from openssl's line
    // ("sha256 Fingerprint=AB:CD:…", also "SHA256 Fingerprint=") or from pin notations
    // ("sha256/…", "sha256:…").
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    // At most one prefix is removed; a second one would then fail as non-hexadecimal text.
    for (std::string_view prefix : {"sha256 fingerprint=", "sha256/", "sha256:"}) {
        if (starts_with_no_case(text, prefix)) {
            text.remove_prefix(prefix.size());
            break;
        }
    }
    std::string hex;
    // Starting as if after a separator makes a leading colon fail the same test as a doubled one.
    char previous = ':';
    for (char c : text) {
        if (c == ':') {
            // Separators stand between digits, one at a time.
            if (previous == ':') {
                return {};
            }
        } else if (is_hex_digit(c)) {
            // Lower-case letters lie 32 above their capitals in ASCII ('a' is 97, 'A' is 65);
            // digits and capitals sort below 'a' and are kept.
            hex += c >= 'a' ? static_cast<char>(c - 32) : c;
        } else {
            return {};
        }
        previous = c;
    }
    // Refuses a trailing colon and empty text, where `previous` is still ':'. A SHA-256 hash has
    // 32 bytes, so 64 digits.
    if (previous == ':' || hex.size() != 64) {
        return {};
    }
    return hex;
}

TerminalParseResult parse_terminal_text(std::string_view bytes) {
    if (bytes.size() > MAX_FILE_BYTES) {
        return {std::nullopt, "larger than 1 MiB"};
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return {std::nullopt, "starts with a byte-order mark"};
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return {std::nullopt, "holds a NUL byte"};
    }
    if (!is_valid_utf8(bytes)) {
        return {std::nullopt, "not valid UTF-8"};
    }
    // Numbers beyond a double are made harmless as in config.json; a lone surrogate is not
    // text, and every string of this file is used.
    const TamedJson tamed = tame_json_text(bytes);
    if (!tamed.strings_with_lone_surrogates.empty()) {
        return {std::nullopt, "not valid JSON"};
    }
    const std::string& text = tamed.text;
    TerminalReader reader;
    // Whatever is thrown while parsing becomes an ordinary error result for this one text.
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &reader,
                             nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false)) {
            return {std::nullopt, reader.error().empty() ? "not valid JSON" : reader.error()};
        }
    } catch (const std::exception&) {
        return {std::nullopt, "not valid JSON"};
    }
    return {std::move(reader.file()), {}};
}

namespace {

// A PBKDF2 output of 32 zero bytes is not to be found.
PinHash unanswerable_pin() {
    // The salt's 21 bytes and the iteration count keep within the limits of operator_pin.h, so the
    // record has the shape of a configured one.
    return PinHash{MIN_PIN_ITERATIONS, std::string("terminal.json ignored"),
                   std::string(PIN_HASH_BYTES, '\0')};
}

}  // namespace

TerminalSettings load_terminal_settings(const std::vector<std::filesystem::path>& files,
                                        const std::function<void(const std::string&)>& report) {
    TerminalSettings settings;
    for (const auto& path : files) {
        bool absent = false;
        bool names_pin = false;
        std::string problem;
        std::optional<TerminalSettingsFile> file;
        try {
            if (const auto bytes = read_bounded(path, absent, problem)) {
                // Searched in the raw bytes and before parsing, because a failed parse yields no
                // keys and an exception would skip this line. The word counts wherever it stands,
                // even inside a value.
                names_pin = bytes->find("operator_pin") != std::string::npos;
                TerminalParseResult parsed = parse_terminal_text(*bytes);
                file = std::move(parsed.file);
                problem = std::move(parsed.error);
            }
        } catch (const std::exception& e) {
            problem = std::string("cannot be read (") + e.what() + ")";
        }
        if (!file) {
            if (!absent && report) {
                // u8string() gives UTF-8 on every platform; the bytes are copied because `report`
                // takes a std::string.
                const std::u8string name = path.u8string();
                report(std::string(name.begin(), name.end()) + ": ignored, " + problem);
            }
            // A file that sets a PIN and is ignored for a mistake elsewhere in it must not
            // leave the kiosk's controls free: the PIN is asked, and no PIN answers it until
            // the file is mended (or a file read later sets one).
            if (names_pin) {
                // This also replaces a PIN that an earlier file set.
                settings.operator_pin = unanswerable_pin();
            }
            continue;
        }
        if (file->printer) {
            settings.printer = *file->printer;
        }
        if (file->silent_print) {
            settings.silent_print = file->silent_print;
        }
        // Lists are replaced, not merged: with camera and microphone in the first file and
        // geolocation in the second, only geolocation is granted.
        if (file->grant) {
            settings.grant = *file->grant;
        }
        if (file->trusted_certificates) {
            settings.trusted_certificates = *file->trusted_certificates;
        }
        if (file->keep_screen_on) {
            settings.keep_screen_on = *file->keep_screen_on;
        }
        // Copied as an optional, since unset (any origin) differs from an empty list.
        if (file->allowed_origins) {
            settings.allowed_origins = file->allowed_origins;
        }
        // A usable file without this key leaves the earlier PIN in force, including the
        // unanswerable one.
        if (file->operator_pin) {
            settings.operator_pin = file->operator_pin;
        }
    }
    return settings;
}

}  // namespace varnelo::core
