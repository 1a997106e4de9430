#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

namespace varnelo::app {

// Whether a request for `target` may go ahead, made by a document of `initiator` (empty for the
// shell's own loads, "null" for an opaque origin) in a page whose top document is
// `first_party`. Remote content reaches only the web; the program's own files and Qt's
// resources are no business of it.
bool request_allowed(const QUrl& target, const QUrl& initiator, const QUrl& first_party);

// Whether a page that shows remote content may navigate to `url`: http and https for the page
// itself, plus the documents frames are commonly made of. `type` tells the shell's own loads
// (typed) from the page's.
bool remote_navigation_allowed(const QUrl& url, QWebEnginePage::NavigationType type,
                               bool is_main_frame);

// Applies `request_allowed` to every request of the profile it is set on, whatever page or
// window makes it.
class RequestPolicy : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace varnelo::app
