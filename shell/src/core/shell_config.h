#pragma once

// The saved choice of POS Server and window mode, and its file, config.json, in the per-user
// configuration directory. Reading never fails (any trouble gives the default record); writing
// replaces the file atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_location.h"
#include "core/expected.h"

namespace varnelo::core {

struct ShellConfig {
    std::string server_url;  // UTF-8; empty: no server chosen yet
    bool kiosk = false;

    friend bool operator==(const ShellConfig&, const ShellConfig&) = default;
};

// The application's configuration directory, created with its parents on every call.
Expected<std::filesystem::path> config_dir(const ConfigLocation& location);

// config_dir / "config.json"; creates the directory as config_dir does.
Expected<std::filesystem::path> config_file_path(const ConfigLocation& location);

// The saved record, or the default record when the file is missing, unreadable or malformed.
ShellConfig load_config(const ConfigLocation& location);

// Writes the record; the error text is a directory error or the system's description of a failed
// write. A failed save leaves the previous file intact.
Expected<void> save_config(const ConfigLocation& location, const ShellConfig& config);

// The record held by a config.json text, or no value when the text is malformed.
std::optional<ShellConfig> parse_config_text(std::string_view bytes);

// The four-line form that save_config writes (no byte-order mark, no final line feed).
std::string write_config_text(const ShellConfig& config);

// {"server_url":"...","kiosk":false}: the answer of get_config.
std::string config_to_compact_json(const ShellConfig& config);

}  // namespace varnelo::core
