#include "app/bridge/engine_address.h"

#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <memory>

namespace varnelo::app {

std::optional<QUrl> engine_address(const core::Url& address) {
    const QByteArray href = QByteArray::fromStdString(address.href());
    // The tolerant parse fails only on what QUrl cannot hold at all: hosts and ports.
    const QUrl tolerant = QUrl::fromEncoded(href, QUrl::TolerantMode);
    if (!tolerant.isValid() || tolerant.host().isEmpty()) {
        return std::nullopt;
    }
    if (const QUrl strict = QUrl::fromEncoded(href, QUrl::StrictMode);
        strict.isValid() && strict.toEncoded() == href) {
        return strict;
    }
    // The serialisation is ASCII and holds no '<' (the Standard escapes it everywhere), but
    // the script must not be able to end early whatever it holds.
    QByteArray literal = "\"";
    for (const char c : href) {
        if (c == '"' || c == '\\' || c == '<') {
            literal += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16);
        } else {
            literal += c;
        }
    }
    literal += "\"";
    const QByteArray document = "<!doctype html><script>location.replace(" + literal + ")</script>";
    return QUrl::fromEncoded("data:text/html;charset=utf-8;base64," + document.toBase64(),
                             QUrl::StrictMode);
}

void start_history_at_server(QWebEnginePage& page) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &page, &QWebEnginePage::loadFinished, &page, [page = &page, connection](bool) {
            const QString scheme = page->url().scheme();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                return;
            }
            QObject::disconnect(*connection);
            page->history()->clear();
        });
}

}  // namespace varnelo::app
