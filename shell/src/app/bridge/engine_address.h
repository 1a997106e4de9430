#pragma once

#include <QUrl>
#include <optional>

#include "core/url.h"

class QWebEnginePage;

namespace varnelo::app {

// What the web engine is given to load a parsed server address so that the server is asked for
// exactly the address's serialisation, or nothing when the engine cannot go there at all (a
// host the URL Standard accepts and Qt's URL class refuses, such as "a!b" or "a..b").
//
// QUrl re-encodes what the Standard leaves alone ('|' and '^' become %7C and %5E, and one
// stray '%' turns every escape into %25..), and the engine takes a QUrl only in that encoded
// form. Where QUrl would change the address, the engine gets a one-line document that moves on
// to the address itself, which the engine then parses as a page's script would.
std::optional<QUrl> engine_address(const core::Url& address);

// Once `page` has loaded a server's document, that document is where its history starts:
// neither an earlier server's pages nor the step above are places to go back to.
void start_history_at_server(QWebEnginePage& page);

}  // namespace varnelo::app
