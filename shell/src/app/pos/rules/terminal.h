#pragma once

// The shop administrator's terminal settings as the running shell sees them, and the one
// origin they apply to: the saved POS Server's.

#include <QUrl>

#include "core/terminal_settings.h"

namespace varnelo::app {

class ShellApplication;

// As the files hold them now (ShellApplication::settings): an administrator's change applies at
// the next request without a restart.
core::TerminalSettings terminal_settings(const ShellApplication& app);

// scheme://host:port of the saved server_url, or an empty URL when none is saved.
QUrl pos_server_origin(const ShellApplication& app);

// Whether `url` (a page address or a security origin) is on the saved POS Server's origin:
// same scheme, host and port, default ports filled in.
bool is_pos_origin(const QUrl& url, const ShellApplication& app);

// The address whose origin a document at `url` has: a blob: address carries the one of the
// document that made it; any other address is its own.
QUrl document_origin_address(const QUrl& url);

// Whether `url` is on the POS Server's host, whatever its scheme or port.
bool is_pos_host(const QUrl& url, const ShellApplication& app);

}  // namespace varnelo::app
