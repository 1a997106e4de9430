// Address normalisation, and the TCP probe against real sockets on loopback: a listening port, a
// refused one, and a silent one whose accept queue is full so that the handshake never completes.

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/server_address.h"

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

using namespace varnelo::core;
using namespace std::chrono_literals;

namespace {

QByteArray qb(const std::string& s) {
    return QByteArray::fromStdString(s);
}

std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

#ifdef Q_OS_UNIX

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A TCP socket bound to an ephemeral loopback port. It listens only when `backlog` is given; a
// bound socket that does not listen keeps its port refused and out of everybody else's hands.
struct LoopbackPort {
    Fd socket;
    std::uint16_t port = 0;
    SocketAddress address;
};

std::optional<LoopbackPort> open_loopback_port(SocketAddress::Family family,
                                               std::optional<int> backlog) {
    const bool v6 = family == SocketAddress::Family::ipv6;
    Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return std::nullopt;
    }
    if (backlog && ::listen(fd.get(), *backlog) != 0) {
        return std::nullopt;
    }
    LoopbackPort out;
    out.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    out.address =
        v6 ? SocketAddress::ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, out.port)
           : SocketAddress::ipv4({127, 0, 0, 1}, out.port);
    out.socket = std::move(fd);
    return out;
}

// Starts a non-blocking connect and waits up to `wait` for its handshake.
bool connect_completes(const Fd& fd, std::uint16_t port, std::chrono::milliseconds wait) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL, 0) | O_NONBLOCK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    pollfd entry{fd.get(), POLLOUT, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
        return false;
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &size);
    return pending == 0;
}

// A listener with backlog 0 whose accept queue has been filled by connections nobody accepts:
// the system then drops further SYNs, so a connection attempt hears nothing at all.
struct SilentPort {
    LoopbackPort listener;
    std::vector<Fd> fillers;
};

std::optional<SilentPort> open_silent_port() {
    auto listener = open_loopback_port(SocketAddress::Family::ipv4, 0);
    if (!listener) {
        return std::nullopt;
    }
    SilentPort out{std::move(*listener), {}};
    for (int i = 0; i < 16; ++i) {
        Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const bool completed = connect_completes(filler, out.listener.port, 500ms);
        out.fillers.push_back(std::move(filler));
        if (!completed) {
            return out;  // this one is hanging: the queue is full
        }
    }
    return std::nullopt;
}

// What the peer of the one queued connection sent before closing: nothing, at once.
std::optional<QByteArray> bytes_sent_by_prober(const LoopbackPort& listener) {
    Fd accepted(::accept(listener.socket.get(), nullptr, nullptr));
    if (accepted.get() < 0) {
        return std::nullopt;
    }
    QByteArray received;
    for (;;) {
        pollfd entry{accepted.get(), POLLIN, 0};
        if (::poll(&entry, 1, 5000) <= 0) {
            return std::nullopt;  // the prober did not close
        }
        char buffer[256];
        const ssize_t n = ::recv(accepted.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            return received;
        }
        received.append(buffer, n);
    }
}

#endif

// Records what the probe asks for and answers as told.
struct FakeResolver {
    struct Call {
        std::string host;
        std::uint16_t port;
    };
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::optional<std::string> failure;
    std::vector<SocketAddress> addresses;

    Resolver resolver() const {
        return [calls = calls, failure = failure, addresses = addresses](
                   const std::string& host,
                   std::uint16_t port) -> Expected<std::vector<SocketAddress>> {
            calls->push_back({host, port});
            if (failure) {
                return Error{*failure};
            }
            return addresses;
        };
    }
};

}  // namespace

class TestServerAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void probe_outcome_without_network_data();
    void probe_outcome_without_network();
    void probe_loopback_data();
    void probe_loopback();
    void resolver_order_data();
    void resolver_order();
    void unresolvable_real_name();
    void ipv6_loopback();
    void socket_address_text();
};

void TestServerAddress::normalize_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("blanks and slash")
        << QByteArray("  localhost:8000/  ") << QByteArray("http://localhost:8000");
    QTest::newRow("many slashes") << QByteArray("http://localhost:8000///")
                                  << QByteArray("http://localhost:8000");
    QTest::newRow("path kept, slash dropped")
        << QByteArray("http://localhost:8000/pos/") << QByteArray("http://localhost:8000/pos");
    QTest::newRow("https kept") << QByteArray("https://pos.example")
                                << QByteArray("https://pos.example");
    QTest::newRow("nothing lower-cased")
        << QByteArray("http://LOCALHOST:8000/Pos") << QByteArray("http://LOCALHOST:8000/Pos");
    QTest::newRow("empty") << QByteArray() << QByteArray("http://");
    QTest::newRow("blanks only") << QByteArray(" \t\n ") << QByteArray("http://");
    QTest::newRow("solidi only") << QByteArray("///") << QByteArray("http://");
    QTest::newRow("scheme test is case-sensitive")
        << QByteArray("HTTP://localhost:8000") << QByteArray("http://HTTP://localhost:8000");
    QTest::newRow("other scheme prefixed")
        << QByteArray("ftp://localhost") << QByteArray("http://ftp://localhost");
    QTest::newRow("scheme without slashes")
        << QByteArray("http:localhost") << QByteArray("http://http:localhost");
    QTest::newRow("bare http://") << QByteArray("http://") << QByteArray("http://http:");
    QTest::newRow("bare https:///") << QByteArray("https:///") << QByteArray("http://https:");
    QTest::newRow("white space exposed by slashes stays")
        << QByteArray("localhost / ") << QByteArray("http://localhost ");
    QTest::newRow("slash inside blanks")
        << QByteArray(" localhost/ ") << QByteArray("http://localhost");
    QTest::newRow("inner white space kept")
        << QByteArray(" local\xC2\xA0host name ") << QByteArray("http://local\xC2\xA0host name");
    QTest::newRow("backslash is no solidus")
        << QByteArray("localhost\\") << QByteArray("http://localhost\\");

    // Every White_Space character, alone at both ends and mixed.
    const std::vector<std::pair<const char*, QByteArray>> white_space = {
        {"U+0009", "\t"},           {"U+000A", "\n"},           {"U+000B", "\v"},
        {"U+000C", "\f"},           {"U+000D", "\r"},           {"U+0020", " "},
        {"U+0085", "\xC2\x85"},     {"U+00A0", "\xC2\xA0"},     {"U+1680", "\xE1\x9A\x80"},
        {"U+2000", "\xE2\x80\x80"}, {"U+2001", "\xE2\x80\x81"}, {"U+2002", "\xE2\x80\x82"},
        {"U+2003", "\xE2\x80\x83"}, {"U+2004", "\xE2\x80\x84"}, {"U+2005", "\xE2\x80\x85"},
        {"U+2006", "\xE2\x80\x86"}, {"U+2007", "\xE2\x80\x87"}, {"U+2008", "\xE2\x80\x88"},
        {"U+2009", "\xE2\x80\x89"}, {"U+200A", "\xE2\x80\x8A"}, {"U+2028", "\xE2\x80\xA8"},
        {"U+2029", "\xE2\x80\xA9"}, {"U+202F", "\xE2\x80\xAF"}, {"U+205F", "\xE2\x81\x9F"},
        {"U+3000", "\xE3\x80\x80"},
    };
    QByteArray all;
    for (const auto& [name, ws] : white_space) {
        QTest::newRow(qPrintable(QStringLiteral("trims %1").arg(QLatin1String(name))))
            << ws + "localhost:8000" + ws << QByteArray("http://localhost:8000");
        all += ws;
    }
    QTest::newRow("trims all of them together") << all + "pos" + all << QByteArray("http://pos");

    // Look-alikes outside the set stay.
    const std::vector<std::pair<const char*, QByteArray>> not_white_space = {
        {"U+200B", "\xE2\x80\x8B"}, {"U+180E", "\xE1\xA0\x8E"},      {"U+FEFF", "\xEF\xBB\xBF"},
        {"U+001F", "\x1F"},         {"U+0000", QByteArray(1, '\0')},
    };
    for (const auto& [name, c] : not_white_space) {
        QTest::newRow(qPrintable(QStringLiteral("keeps %1").arg(QLatin1String(name))))
            << c + "pos" + c << "http://" + c + "pos" + c;
    }
}

void TestServerAddress::normalize() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(qb(normalize_server_url(view(input))), expected);
}

void TestServerAddress::probe_outcome_without_network_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("resolver_failure");  // empty: the resolver finds no address
    QTest::addColumn<QString>("error");             // empty: the probe answers false
    QTest::addColumn<QByteArray>("asked_host");     // null: the resolver must not be asked
    QTest::addColumn<int>("asked_port");

    const QString none;
    const QByteArray not_asked;
    QTest::newRow("empty") << QByteArray() << none << "Invalid address" << not_asked << 0;
    QTest::newRow("blanks") << QByteArray("   ") << none << "Invalid address" << not_asked << 0;
    QTest::newRow("solidi") << QByteArray("///") << none << "Invalid address" << not_asked << 0;
    QTest::newRow("port 65536") << QByteArray("localhost:65536") << none << "Invalid address"
                                << not_asked << 0;
    QTest::newRow("huge port") << QByteArray("http://localhost:99999999999") << none
                               << "Invalid address" << not_asked << 0;
    QTest::newRow("unclosed IPv6")
        << QByteArray("http://[::1") << none << "Invalid address" << not_asked << 0;
    QTest::newRow("forbidden host character")
        << QByteArray("http://pos server") << none << "Invalid address" << not_asked << 0;

    QTest::newRow("http default port")
        << QByteArray("http://localhost") << none << none << QByteArray("localhost") << 80;
    QTest::newRow("https default port")
        << QByteArray("https://localhost") << none << none << QByteArray("localhost") << 443;
    QTest::newRow("explicit port")
        << QByteArray("  localhost:8000/  ") << none << none << QByteArray("localhost") << 8000;
    QTest::newRow("https on 80") << QByteArray("https://localhost:80") << none << none
                                 << QByteArray("localhost") << 80;
    QTest::newRow("path plays no part") << QByteArray("http://pos.example:8000/pos/") << none
                                        << none << QByteArray("pos.example") << 8000;
    QTest::newRow("host lower-cased")
        << QByteArray("http://LocalHost:8000") << none << none << QByteArray("localhost") << 8000;
    QTest::newRow("international name in ASCII form")
        << QByteArray("http://kass\xC3\xA9.example") << none << none
        << QByteArray("xn--kass-epa.example") << 80;

    QTest::newRow("upper-case scheme becomes host http")
        << QByteArray("HTTP://localhost:8000") << QStringLiteral("Name or service not known")
        << QStringLiteral("Could not resolve http: Name or service not known") << QByteArray("http")
        << 80;
    QTest::newRow("other scheme becomes host ftp")
        << QByteArray("ftp://localhost") << QStringLiteral("no such name")
        << QStringLiteral("Could not resolve ftp: no such name") << QByteArray("ftp") << 80;
    // The brackets are URL syntax: the resolver gets the bare address, the text keeps them.
    QTest::newRow("IPv6 literal without brackets")
        << QByteArray("http://[::1]:8000") << QStringLiteral("refused")
        << QStringLiteral("Could not resolve [::1]: refused") << QByteArray("::1") << 8000;
    QTest::newRow("IPv6 literal, compressed form")
        << QByteArray("https://[0:0::1]") << none << none << QByteArray("::1") << 443;
}

void TestServerAddress::probe_outcome_without_network() {
    QFETCH(QByteArray, input);
    QFETCH(QString, resolver_failure);
    QFETCH(QString, error);
    QFETCH(QByteArray, asked_host);
    QFETCH(int, asked_port);

    FakeResolver fake;
    if (!resolver_failure.isEmpty()) {
        fake.failure = resolver_failure.toStdString();
    }
    const auto outcome = probe_server(view(input), fake.resolver());

    if (error.isEmpty()) {
        QVERIFY2(outcome.ok(), outcome.ok() ? "" : outcome.error().c_str());
        QCOMPARE(outcome.value(), false);
    } else {
        QVERIFY(!outcome.ok());
        QCOMPARE(QString::fromStdString(outcome.error()), error);
    }
    if (asked_host.isNull()) {
        QCOMPARE(fake.calls->size(), std::size_t{0});
    } else {
        QCOMPARE(fake.calls->size(), std::size_t{1});
        QCOMPARE(qb(fake.calls->front().host), asked_host);
        QCOMPARE(int(fake.calls->front().port), asked_port);
    }
}

void TestServerAddress::probe_loopback_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("pattern");  // %1: the port
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("min_ms");
    QTest::addColumn<int>("max_ms");

    QTest::newRow("listening, IPv4 literal") << "listening"
                                             << "http://127.0.0.1:%1" << true << 0 << 1500;
    QTest::newRow("listening, name with blanks and slash")
        << "listening"
        << "  localhost:%1/  " << true << 0 << 1500;
    QTest::newRow("listening, https with path") << "listening"
                                                << "https://127.0.0.1:%1/pos/" << true << 0 << 1500;
    QTest::newRow("refused, IPv4 literal") << "refused"
                                           << "127.0.0.1:%1" << false << 0 << 1500;
    QTest::newRow("refused, name") << "refused"
                                   << "http://localhost:%1" << false << 0 << 1500;
    QTest::newRow("silent, IPv4 literal") << "silent"
                                          << "http://127.0.0.1:%1" << false << 3500 << 8000;
}

void TestServerAddress::probe_loopback() {
#ifndef Q_OS_UNIX
    QSKIP("the loopback servers of this test use POSIX sockets");
#else
    QFETCH(QString, kind);
    QFETCH(QString, pattern);
    QFETCH(bool, reachable);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);

    std::optional<LoopbackPort> port;
    std::optional<SilentPort> silent;
    std::uint16_t number = 0;
    if (kind == "silent") {
        silent = open_silent_port();
        if (!silent) {
            QSKIP("this system does not drop connections to a full accept queue");
        }
        number = silent->listener.port;
    } else {
        port = open_loopback_port(SocketAddress::Family::ipv4,
                                  kind == "listening" ? std::optional<int>(16) : std::nullopt);
        QVERIFY(port);
        number = port->port;
    }

    const QByteArray input = pattern.arg(number).toUtf8();
    QElapsedTimer timer;
    timer.start();
    const auto outcome = probe_server(view(input));
    const auto elapsed = timer.elapsed();

    QVERIFY2(outcome.ok(), outcome.ok() ? "" : outcome.error().c_str());
    QCOMPARE(outcome.value(), reachable);
    QVERIFY2(elapsed >= min_ms && elapsed <= max_ms, qPrintable(QString::number(elapsed) + " ms"));
    if (kind == "listening") {
        // The handshake is all: the prober closes without a byte.
        QCOMPARE(bytes_sent_by_prober(*port), std::optional<QByteArray>(QByteArray()));
    }
#endif
}

void TestServerAddress::resolver_order_data() {
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("min_ms");
    QTest::addColumn<int>("max_ms");

    QTest::newRow("silent then listening")
        << QStringList{"silent", "listening"} << true << 3500 << 8000;
    QTest::newRow("refused then listening")
        << QStringList{"refused", "listening"} << true << 0 << 1500;
    QTest::newRow("listening then silent, second never tried")
        << QStringList{"listening", "silent"} << true << 0 << 1500;
    QTest::newRow("all refused") << QStringList{"refused", "refused"} << false << 0 << 1500;
    QTest::newRow("no address") << QStringList{} << false << 0 << 1500;
}

void TestServerAddress::resolver_order() {
#ifndef Q_OS_UNIX
    QSKIP("the loopback servers of this test use POSIX sockets");
#else
    QFETCH(QStringList, order);
    QFETCH(bool, reachable);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);

    auto listening = open_loopback_port(SocketAddress::Family::ipv4, 16);
    auto refused = open_loopback_port(SocketAddress::Family::ipv4, std::nullopt);
    QVERIFY(listening && refused);
    std::optional<SilentPort> silent;
    if (order.contains("silent")) {
        silent = open_silent_port();
        if (!silent) {
            QSKIP("this system does not drop connections to a full accept queue");
        }
    }

    FakeResolver fake;
    for (const auto& kind : order) {
        fake.addresses.push_back(kind == "listening" ? listening->address
                                 : kind == "refused" ? refused->address
                                                     : silent->listener.address);
    }
    QElapsedTimer timer;
    timer.start();
    const auto outcome = probe_server("pos.example:8000", fake.resolver());
    const auto elapsed = timer.elapsed();

    QVERIFY2(outcome.ok(), outcome.ok() ? "" : outcome.error().c_str());
    QCOMPARE(outcome.value(), reachable);
    QVERIFY2(elapsed >= min_ms && elapsed <= max_ms, qPrintable(QString::number(elapsed) + " ms"));
    QCOMPARE(fake.calls->size(), std::size_t{1});
    QCOMPARE(qb(fake.calls->front().host), QByteArray("pos.example"));
    QCOMPARE(int(fake.calls->front().port), 8000);
#endif
}

void TestServerAddress::unresolvable_real_name() {
    // ".invalid" never resolves anywhere, so the system resolver's own description follows.
    const auto outcome = probe_server("no-such-host.invalid:8000");
    QVERIFY(!outcome.ok());
    const QByteArray prefix = "Could not resolve no-such-host.invalid: ";
    const QByteArray text = qb(outcome.error());
    QVERIFY2(text.startsWith(prefix), text.constData());
    QVERIFY2(text.size() > prefix.size() + 3, text.constData());
}

void TestServerAddress::ipv6_loopback() {
#ifndef Q_OS_UNIX
    QSKIP("the loopback servers of this test use POSIX sockets");
#else
    auto listening = open_loopback_port(SocketAddress::Family::ipv6, 16);
    if (!listening) {
        QSKIP("this machine has no IPv6 loopback");
    }
    auto refused = open_loopback_port(SocketAddress::Family::ipv6, std::nullopt);
    QVERIFY(refused);

    const auto reachable =
        probe_server(QStringLiteral("http://[::1]:%1/").arg(listening->port).toStdString());
    QVERIFY2(reachable.ok(), reachable.ok() ? "" : reachable.error().c_str());
    QCOMPARE(reachable.value(), true);
    QCOMPARE(bytes_sent_by_prober(*listening), std::optional<QByteArray>(QByteArray()));

    const auto unreachable =
        probe_server(QStringLiteral("[::1]:%1").arg(refused->port).toStdString());
    QVERIFY2(unreachable.ok(), unreachable.ok() ? "" : unreachable.error().c_str());
    QCOMPARE(unreachable.value(), false);
#endif
}

void TestServerAddress::socket_address_text() {
    QCOMPARE(qb(SocketAddress::ipv4({127, 0, 0, 1}, 8000).to_string()),
             QByteArray("127.0.0.1:8000"));
    QCOMPARE(
        qb(SocketAddress::ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 80).to_string()),
        QByteArray("[::1]:80"));
    QCOMPARE(
        qb(SocketAddress::ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 443)
               .to_string()),
        QByteArray("[2001:db8::1:0:0:1]:443"));
}

QTEST_APPLESS_MAIN(TestServerAddress)
#include "test_server_address.moc"
