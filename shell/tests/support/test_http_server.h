#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <memory>
#include <optional>

namespace varnelo::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;                        // with the query
    QHash<QByteArray, QByteArray> headers;  // lower-case names
};

// A real HTTP/1.1 server on a free loopback port (127.0.0.1 only), in the test's own event loop.
// Pages are set per path; every request is logged. Responses are never cached.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on `port` (0: any free one). False when the port is taken.
    bool start(quint16 port = 0);
    // Serves https with this certificate and key from the next start() on.
    void use_tls(const QSslConfiguration& tls) { tls_ = tls; }
    void stop();
    quint16 port() const { return port_; }
    QString url(const QString& path = "/") const;

    // `extra_headers`: whole header lines, each ending in "\r\n".
    void set_page(const QByteArray& path, const QByteArray& body,
                  const QByteArray& content_type = "text/html; charset=utf-8",
                  const QByteArray& extra_headers = {});

    // Requests for `path` are read and never answered: the connection stays open until the
    // server goes (a resource that never comes).
    void hold(const QByteArray& path) { held_.insert(path); }
    // Ends every held request with a closed connection, and holds nothing from now on.
    void release_held();

    // Answers `path` with a redirect (302 Found) to `location`.
    void set_redirect(const QByteArray& path, const QByteArray& location);

    const QList<HttpRequest>& requests() const { return requests_; }
    int count(const QByteArray& path) const;
    void clear_log() { requests_.clear(); }

private:
    void on_connection();

    std::unique_ptr<QTcpServer> server_;
    std::optional<QSslConfiguration> tls_;
    quint16 port_ = 0;
    struct Page {
        QByteArray content_type;
        QByteArray body;
        QByteArray extra_headers;
        QByteArray status = "200 OK";
    };
    QHash<QByteArray, Page> pages_;
    QSet<QByteArray> held_;
    QList<QPointer<QTcpSocket>> held_sockets_;
    QList<HttpRequest> requests_;
};

}  // namespace varnelo::test
