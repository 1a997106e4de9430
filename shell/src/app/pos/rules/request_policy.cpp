#include "app/pos/rules/request_policy.h"

#include <QWebEngineUrlRequestInfo>
#include <algorithm>
#include <iterator>

#include "app/window/builtin_scheme.h"

namespace varnelo::app {

namespace {

bool is_http(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// What a web page may load: the web itself and the documents and data a page makes of it.
bool is_web_scheme(const QString& scheme) {
    static const QLatin1String kWeb[] = {
        QLatin1String("http"), QLatin1String("https"), QLatin1String("ws"),    QLatin1String("wss"),
        QLatin1String("data"), QLatin1String("blob"),  QLatin1String("about"),
    };
    return std::any_of(std::begin(kWeb), std::end(kWeb),
                       [&](QLatin1String web) { return scheme == web; });
}

bool is_builtin_scheme(const QString& scheme) {
    return scheme == QLatin1String(BUILTIN_SCHEME);
}

}  // namespace

bool request_allowed(const QUrl& target, const QUrl& initiator, const QUrl& first_party) {
    const QString scheme = target.scheme();
    // No page of the shell reads Qt's compiled-in resources or local files: the launcher gets
    // what it needs from the shell, and everything else is remote.
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("file")) {
        return false;
    }
    // Any document inside a remote page counts as remote, also an opaque one (a sandboxed or
    // data: frame has the initiator "null" but its top document is still the remote page).
    const bool remote_context = is_http(initiator.scheme()) || is_http(first_party.scheme());
    if (remote_context) {
        return is_web_scheme(scheme);
    }
    // The built-in pages' own requests carry no initiator or the opaque "null" one; a real
    // initiator of another scheme is someone else.
    const QString initiator_scheme = initiator.scheme();
    const bool from_builtin = initiator_scheme.isEmpty() || is_builtin_scheme(initiator_scheme);
    if (is_builtin_scheme(scheme)) {
        return from_builtin && (first_party.isEmpty() || is_builtin_origin(first_party));
    }
    // A built-in page carries the bridge: it runs nothing but the program's own files.
    if (is_builtin_origin(first_party)) {
        return scheme == QLatin1String("data") || scheme == QLatin1String("blob");
    }
    return true;
}

bool remote_navigation_allowed(const QUrl& url, QWebEnginePage::NavigationType type,
                               bool is_main_frame) {
    const QString scheme = url.scheme();
    if (is_http(scheme)) {
        return true;
    }
    if (is_main_frame) {
        // The shell's own exact-address loader starts from a data: document; a page cannot
        // make a typed navigation, and the engine refuses a page's own top-level data: ones.
        return type == QWebEnginePage::NavigationTypeTyped && scheme == QLatin1String("data");
    }
    // Frames: blank and srcdoc documents, and frames built from data: or blob: content (a
    // receipt rendered for printing, a payment widget).
    return scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("blob");
}

void RequestPolicy::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!request_allowed(info.requestUrl(), info.initiator(), info.firstPartyUrl())) {
        info.block(true);
    }
}

}  // namespace varnelo::app
