#include "app/window/builtin_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace varnelo::app {

void register_builtin_scheme() {
    QWebEngineUrlScheme scheme(BUILTIN_SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl builtin_url(const QString& path) {
    QUrl url;
    url.setScheme(BUILTIN_SCHEME);
    url.setHost(BUILTIN_HOST);
    url.setPath(path.startsWith('/') ? path : "/" + path);
    return url;
}

bool is_builtin_origin(const QUrl& url) {
    return url.scheme() == BUILTIN_SCHEME && url.host() == BUILTIN_HOST && url.port() == -1 &&
           url.userInfo().isEmpty();
}

QString builtin_origin() {
    return QString("%1://%2").arg(BUILTIN_SCHEME, BUILTIN_HOST);
}

namespace {

struct BuiltinFile {
    const char* path;
    const char* content_type;
};

constexpr BuiltinFile kFiles[] = {
    {"/index.html", "text/html"},
    {"/styles.css", "text/css"},
    {"/app.js", "text/javascript"},
    // Shown on a page of its own, without the bridge, when a certificate is refused.
    {"/certificate.html", "text/html"},
    {"/certificate.css", "text/css"},
    {"/certificate.js", "text/javascript"},
};

}  // namespace

void BuiltinSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Only our own pages may load our files; a remote initiator is refused even if the
    // engine's scheme rules were ever to let the request through. (Our own pages' requests
    // carry no initiator or the opaque "null" one.)
    const QString initiator_scheme = job->initiator().scheme();
    if (!initiator_scheme.isEmpty() && initiator_scheme != QLatin1String(BUILTIN_SCHEME)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (!is_builtin_origin(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    for (const auto& file : kFiles) {
        if (url.path() != QLatin1String(file.path)) {
            continue;
        }
        QFile resource(QStringLiteral(":/builtin") + file.path);
        if (!resource.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(resource.readAll());
        buffer->open(QIODevice::ReadOnly);
        job->reply(file.content_type, buffer);
        return;
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

QString resource_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace varnelo::app
