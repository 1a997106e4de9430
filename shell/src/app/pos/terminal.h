#pragma once

// The shop administrator's terminal settings as the running shell sees them, and the one
// origin they apply to: the saved POS Server's.

#include <QUrl>
#include <filesystem>
#include <vector>

#include "core/terminal_settings.h"

namespace varnelo::app {

class ShellApplication;

// The user's terminal.json, then the machine-wide one (whose keys win).
std::vector<std::filesystem::path> terminal_settings_files(const ShellApplication& app);

// Read afresh on every call, so an administrator's change applies at the next request without
// a restart. A file that cannot be used is reported on standard error, once per problem.
core::TerminalSettings terminal_settings(const ShellApplication& app);

// scheme://host:port of the saved server_url, or an empty URL when none is saved.
QUrl pos_server_origin(const ShellApplication& app);

// Whether `url` (a page address or a security origin) is on the saved POS Server's origin:
// same scheme, host and port, default ports filled in.
bool is_pos_origin(const QUrl& url, const ShellApplication& app);

// Whether `url` is on the POS Server's host, whatever its scheme or port.
bool is_pos_host(const QUrl& url, const ShellApplication& app);

}  // namespace varnelo::app
