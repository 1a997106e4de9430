/*
 * Loads and saves the shell's settings as a small JSON file in a directory it creates if needed.
 * Loading goes from the path through raw bytes and tame_json_text to ConfigReader, which fills a
 * ShellConfig from parser events; a handler that returns false ends the parse. load_config turns
 * failures into the defaults, while save_config hands errors back. Saving builds the text by hand
 * and passes it whole to write_file_atomically.
 */
#include "core/shell_config.h"

#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/strict_json.h"

namespace varnelo::core {

namespace {

using Json = nlohmann::json;

constexpr const char* CONFIG_FILE_NAME = "config.json";

// Reads the record straight from the parser's events: unlike a parsed document, the events show
// every key, so a key given twice is seen.
class ConfigReader {
public:
    explicit ConfigReader(const TamedJson& tamed) : tamed_(tamed) {}

    const ShellConfig& config() const { return config_; }

    bool null() { return value(Kind::other); }
    bool boolean(bool v) { return value(Kind::boolean, nullptr, v); }
    bool number_integer(Json::number_integer_t) { return value(Kind::other); }
    bool number_unsigned(Json::number_unsigned_t) { return value(Kind::other); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(Kind::other); }
    // Keys and string values, nested ones included, share one counter that must match the ordinals
    // of TamedJson. A string event must therefore count before it can return, or later strings
    // would be judged by the wrong ordinal.
    bool string(Json::string_t& s) {
        return value(tamed_.has_lone_surrogate(strings_++) ? Kind::broken_string : Kind::string,
                     &s);
    }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) { return start(Form::object); }
    bool start_array(std::size_t) { return start(Form::array); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(Json::string_t& k) {
        const bool broken = tamed_.has_lone_surrogate(strings_++);
        // Only the record's own names are checked for duplicates; names inside nested values are
        // free to repeat.
        if (depth_ != 1) {
            return true;
        }
        if (broken) {
            k = name_with_lone_surrogate(std::move(k));
        }
        if (!keys_.insert(k).second) {
            return false;
        }
        current_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // A string that held a lone surrogate is no Unicode text: fine where skipped, malformed
    // where read.
    enum class Kind { string, broken_string, boolean, container, other };
    // The record may be an object with names or an array in the order server_url, kiosk.
    enum class Form { object, array };
    enum class Slot { server_url, kiosk, skipped };

    // The container is first judged as a value of its parent, at the parent's depth. Only the
    // outermost one sets the form; nested ones leave it alone.
    bool start(Form form) {
        if (!value(Kind::container)) {
            return false;
        }
        if (depth_ == 0) {
            form_ = form;
        }
        ++depth_;
        return true;
    }

    bool end() {
        --depth_;
        return true;
    }

    Slot slot_of_member() {
        if (form_ == Form::object) {
            if (current_key_ == "server_url") {
                return Slot::server_url;
            }
            return current_key_ == "kiosk" ? Slot::kiosk : Slot::skipped;
        }
        switch (index_++) {
            case 0:
                return Slot::server_url;
            case 1:
                return Slot::kiosk;
            default:
                return Slot::skipped;
        }
    }

    // Called at the start of every value, before a container's depth is counted.
    bool value(Kind kind, Json::string_t* text = nullptr, bool flag = false) {
        // A bare string, number or null as the whole text is no record.
        if (depth_ == 0) {
            return kind == Kind::container;
        }
        // Values inside a nested container belong to a member that was already judged when the
        // container started.
        if (depth_ > 1) {
            return true;
        }
        if (form_ == Form::array && index_ >= 2) {
            return false;
        }
        switch (slot_of_member()) {
            case Slot::server_url:
                if (kind != Kind::string) {
                    return false;
                }
                config_.server_url = std::move(*text);
                return true;
            case Slot::kiosk:
                if (kind != Kind::boolean) {
                    return false;
                }
                config_.kiosk = flag;
                return true;
            case Slot::skipped:
                return true;
        }
        return false;
    }

    // Held by reference, so the TamedJson must outlive the reader.
    const TamedJson& tamed_;
    std::size_t strings_ = 0;
    ShellConfig config_;
    Form form_ = Form::object;
    std::size_t depth_ = 0;
    std::size_t index_ = 0;
    std::set<std::string> keys_;
    std::string current_key_;
};

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else if (c < 0x80) {
                    out += static_cast<char>(c);
                } else {
                    // Text from outside that is not UTF-8 would make the whole file unreadable;
                    // each stray byte becomes U+FFFD instead.
                    const std::size_t length = utf8_sequence_length(s, i);
                    if (length == 0) {
                        out += "\xEF\xBF\xBD";
                    } else {
                        out.append(s.substr(i, length));
                        // The whole sequence is copied at once, so the single-byte step at the
                        // loop's end must be passed over.
                        i += length;
                        continue;
                    }
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace

// Creates the directory as well as naming it, so even load_config may leave a new, empty directory
// behind.
Expected<std::filesystem::path> config_dir(const ConfigLocation& location) {
    if (!location.roaming_base || location.roaming_base->empty()) {
        return Error{"cannot resolve config dir: unknown path"};
    }
    std::filesystem::path dir = *location.roaming_base / location.identifier;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return Error{"cannot create config dir: " + system_error_text(ec)};
    }
    return dir;
}

Expected<std::filesystem::path> config_file_path(const ConfigLocation& location) {
    auto dir = config_dir(location);
    if (!dir) {
        return Error{dir.error()};
    }
    return dir.value() / CONFIG_FILE_NAME;
}

// Absent members keep the ShellConfig defaults, so "{}" is a valid record. A server_url or kiosk
// of the wrong type, or a name given twice, gives no value at all rather than a partly filled one.
std::optional<ShellConfig> parse_config_text(std::string_view bytes) {
    // The JSON reader would quietly skip a byte-order mark, and it takes a NUL byte for the end of
    // the text; JSON allows neither anywhere, so both make the file malformed.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.find('\0') != std::string_view::npos ||
        !is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    const TamedJson tamed = tame_json_text(bytes);
    const std::string& text = tamed.text;
    ConfigReader reader(tamed);
    try {
        // Strict parsing also refuses text after the record's closing bracket.
        if (!Json::sax_parse(text.begin(), text.end(), &reader,
                             nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.config();
}

// A server_url with stray bytes does not come back unchanged: it is read again with U+FFFD in
// their place.
std::string write_config_text(const ShellConfig& config) {
    std::string out = "{\n  \"server_url\": ";
    append_json_string(out, config.server_url);
    out += ",\n  \"kiosk\": ";
    out += config.kiosk ? "true" : "false";
    out += "\n}";
    return out;
}

std::string config_to_compact_json(const ShellConfig& config) {
    std::string out = "{\"server_url\":";
    append_json_string(out, config.server_url);
    out += ",\"kiosk\":";
    out += config.kiosk ? "true" : "false";
    out += '}';
    return out;
}

// A missing file, an unreadable one and a malformed one all look the same to the caller, who gets
// the defaults.
ShellConfig load_config(const ConfigLocation& location) {
    try {
        const auto path = config_file_path(location);
        if (!path) {
            return {};
        }
        const auto bytes = read_whole_file(path.value());
        if (!bytes) {
            return {};
        }
        return parse_config_text(*bytes).value_or(ShellConfig{});
    } catch (const std::exception&) {
        return {};
    }
}

// Unlike in loading, an error reaches the caller, whether it comes from the directory or from the
// write.
Expected<void> save_config(const ConfigLocation& location, const ShellConfig& config) {
    const auto path = config_file_path(location);
    if (!path) {
        return Error{path.error()};
    }
    return write_file_atomically(path.value(), write_config_text(config));
}

}  // namespace varnelo::core
