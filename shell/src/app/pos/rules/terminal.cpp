#include "app/pos/rules/terminal.h"

#include <memory>

#include "app/window/application.h"

namespace varnelo::app {

namespace {

QUrl origin_of(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host(QUrl::FullyEncoded).toLower());
    const int default_port = origin.scheme() == QLatin1String("https")  ? 443
                             : origin.scheme() == QLatin1String("http") ? 80
                                                                        : -1;
    origin.setPort(url.port(default_port));
    return origin;
}

}  // namespace

core::TerminalSettings terminal_settings(const ShellApplication& app) {
    return app.settings()->terminal;
}

QUrl pos_server_origin(const ShellApplication& app) {
    const std::shared_ptr<const Settings> settings = app.settings();
    if (settings->config.server_url.empty()) {
        return {};
    }
    return origin_of(QUrl(QString::fromStdString(settings->config.server_url), QUrl::StrictMode));
}

bool is_pos_origin(const QUrl& url, const ShellApplication& app) {
    const QUrl pos = pos_server_origin(app);
    return !pos.isEmpty() && origin_of(url) == pos;
}

QUrl document_origin_address(const QUrl& url) {
    return url.scheme() == QLatin1String("blob") ? QUrl(url.path()) : url;
}

bool is_pos_host(const QUrl& url, const ShellApplication& app) {
    const QUrl pos = pos_server_origin(app);
    return !pos.isEmpty() && !url.host().isEmpty() &&
           url.host(QUrl::FullyEncoded)
                   .compare(pos.host(QUrl::FullyEncoded), Qt::CaseInsensitive) == 0;
}

}  // namespace varnelo::app
