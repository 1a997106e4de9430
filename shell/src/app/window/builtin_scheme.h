#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace varnelo::app {

// The in-program origin. Built-in pages live at varnelo://localhost/...; remote pages can
// neither fetch nor navigate to it (the scheme is local and secure).
inline constexpr const char* BUILTIN_SCHEME = "varnelo";
inline constexpr const char* BUILTIN_HOST = "localhost";

// Must run before the application object exists.
void register_builtin_scheme();

QUrl builtin_url(const QString& path);
bool is_builtin_origin(const QUrl& url);
QString builtin_origin();

// The text of a file compiled into the program (a Qt resource path); empty when there is none.
QString resource_text(const QString& path);

// Serves the compiled-in launcher files with a content type by extension; anything else fails.
class BuiltinSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace varnelo::app
