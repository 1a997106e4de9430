/*
 * Answers HTTP requests from a table of pages, over plain TCP or TLS. Each connection gets a
 * lambda that gathers bytes until the request head is complete, logs the request, then either
 * parks the socket or writes one response and closes. All of it runs on signals, so a test must
 * keep its event loop turning while it waits for an answer.
 */
#include "test_http_server.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

namespace varnelo::test {

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent) {}

TestHttpServer::~TestHttpServer() {
    stop();
}

bool TestHttpServer::start(quint16 port) {
    if (tls_) {
        auto tls_server = std::make_unique<QSslServer>();
        tls_server->setSslConfiguration(*tls_);
        server_ = std::move(tls_server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // Emitted by both kinds of server once a connection is ready for use: for TLS, after the
    // handshake (a client that refuses the certificate never gets this far).
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this,
            &TestHttpServer::on_connection);
    if (!server_->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        return false;
    }
    // With port 0 the system picks the number, so the real one is read back for url(). A failed
    // start leaves the earlier value.
    port_ = server_->serverPort();
    return true;
}

void TestHttpServer::stop() {
    if (server_) {
        // Ends listening only. The server object stays, and port_ keeps its value, so url() still
        // names the same address.
        server_->close();
    }
}

QString TestHttpServer::url(const QString& path) const {
    return QString("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(path);
}

void TestHttpServer::set_page(const QByteArray& path, const QByteArray& body,
                              const QByteArray& content_type, const QByteArray& extra_headers) {
    pages_.insert(path, Page{content_type, body, extra_headers});
}

void TestHttpServer::set_redirect(const QByteArray& path, const QByteArray& location) {
    // Shares pages_ with set_page(), so the later call for a path replaces the earlier one.
    pages_.insert(path, Page{"text/plain", {}, "Location: " + location + "\r\n", "302 Found"});
}

void TestHttpServer::release_held() {
    held_.clear();
    // The list is emptied before any socket is aborted, so whatever abort() sets off sees no stale
    // entries. A QPointer is null here if its client left earlier and the socket was deleted.
    for (const QPointer<QTcpSocket>& socket : std::exchange(held_sockets_, {})) {
        if (socket) {
            socket->abort();
        }
    }
}

int TestHttpServer::count(const QByteArray& path) const {
    int n = 0;
    for (const HttpRequest& r : requests_) {
        // Compares the logged path with its query: "/a?x=1" is not counted under "/a", though both
        // are served the same page.
        n += r.path == path ? 1 : 0;
    }
    return n;
}

void TestHttpServer::on_connection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto serve = [this, socket] {
            // A head may arrive in pieces: "GET / HT" is kept in the socket's property and joined
            // to "TP/1.1\r\n\r\n" on the next call.
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                socket->setProperty("buffer", buffer);
                return;
            }
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // value() gives an empty array for a missing part, so a malformed request line yields
            // empty fields, not an out-of-range access.
            const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
            HttpRequest request;
            request.method = request_line.value(0);
            request.path = request_line.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0) {
                    request.headers.insert(line.left(colon).trimmed().toLower(),
                                           line.mid(colon + 1).trimmed());
                }
            }
            // Logged before the lookup, so held and unknown paths are counted too.
            requests_.append(request);
            QByteArray path = request.path;
            if (const qsizetype q = path.indexOf('?'); q >= 0) {
                path.truncate(q);
            }
            if (held_.contains(path)) {
                socket->setProperty("buffer", QByteArray());
                held_sockets_.append(socket);
                return;
            }
            QByteArray status = "200 OK";
            QByteArray type = "text/html; charset=utf-8";
            QByteArray body;
            QByteArray extra;
            if (const auto it = pages_.constFind(path); it != pages_.constEnd()) {
                type = it->content_type;
                body = it->body;
                extra = it->extra_headers;
                status = it->status;
            } else {
                status = "404 Not Found";
                body = "<!doctype html><title>404</title>not found";
            }
            // Nothing is cached unless the page says how it may be.
            const QByteArray caching = extra.toLower().contains("cache-control:")
                                           ? QByteArray()
                                           : QByteArray("Cache-Control: no-store\r\n");
            const QByteArray response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                        "\r\nContent-Length: " + QByteArray::number(body.size()) +
                                        "\r\n" + caching + "Connection: close\r\n" + extra +
                                        "\r\n" + body;
            socket->write(response);
            // Closes only after the pending bytes are written; the disconnected signal then
            // deletes the socket.
            socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::readyRead, this, serve);
        // After a TLS handshake the request may already be waiting.
        if (socket->bytesAvailable() > 0) {
            // No new readyRead is promised for bytes that have already arrived. With the socket as
            // context, the call is dropped if the socket is deleted first.
            QTimer::singleShot(0, socket, serve);
        }
    }
}

}  // namespace varnelo::test
