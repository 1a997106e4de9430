// An unattended till heals itself, done to the real binary against real servers on loopback:
// the POS Server stops and comes back, a gateway answers 502 first, a server accepts and never
// answers, the server is down for longer than the launch wait; a sale guarded by the page
// survives a stray exit; SIGTERM ends the shell in order.

#include <signal.h>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

QByteArray saved_address(const QString& url, bool kiosk = false) {
    return "{\"server_url\": \"" + url.toUtf8() + "\", \"kiosk\": " + (kiosk ? "true" : "false") +
           "}";
}

quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A server on loopback that answers each GET of "/" with the next status of a script (the last
// one for ever), each with a small HTML body, and counts the GETs.
class ScriptedServer : public QObject {
public:
    explicit ScriptedServer(QList<int> statuses) : statuses_(std::move(statuses)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }
    bool start() { return server_.listen(QHostAddress::LocalHost); }
    QString url() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }
    int gets() const { return gets_; }

private:
    void answer(QTcpSocket* socket) {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        if (!buffer.contains("\r\n\r\n")) {
            socket->setProperty("buffer", buffer);
            return;
        }
        if (!buffer.startsWith("GET / ")) {
            socket->write(
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const int status = statuses_.value(std::min<qsizetype>(gets_, statuses_.size() - 1));
        ++gets_;
        const QByteArray body = "<!doctype html><title>" + QByteArray::number(status) +
                                "</title><p>status " + QByteArray::number(status);
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Whatever\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QList<int> statuses_;
    int gets_ = 0;
};

// Accepts every connection and reads every request, and never answers one.
class SilentServer : public QObject {
public:
    SilentServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                sockets_.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QByteArray data = socket->readAll();
                    if (data.startsWith("GET / ")) {
                        get_times_.append(clock_.elapsed());
                    }
                });
            }
        });
        clock_.start();
    }
    bool start() { return server_.listen(QHostAddress::LocalHost); }
    QString url() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }
    const QList<qint64>& get_times() const { return get_times_; }

private:
    QTcpServer server_;
    QList<QTcpSocket*> sockets_;
    QElapsedTimer clock_;
    QList<qint64> get_times_;
};

// A POS page that pings its server and reloads itself when the ping fails, as POS apps do
// when their connection drops.
const QByteArray kSelfReloadingPage = R"(<!doctype html><title>POS</title><p>till
<script>
setInterval(() => {
  fetch('/ping', { cache: 'no-store' }).catch(() => location.reload());
}, 300);
</script>)";

const QByteArray kPing = "pong";

// A window of the shell other than its main window: the page's dialog, once it is up.
QString dialog_of(const ShellProcess& shell, const QString& main) {
    const QString out = run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                             QString::number(shell.pid()), "--name", "."});
    for (const QString& id : out.split('\n', Qt::SkipEmptyParts)) {
        if (id.trimmed() != main) {
            return id.trimmed();
        }
    }
    return {};
}

// Clicks into the middle of a window until the page says it saw a click: the page then has the
// user activation that Chromium asks for before a page may hold the operator back with its
// leave-page question. A click that comes before the page can take it is lost, so the page's
// word is waited for rather than a time.
bool click_into(const QString& window, const std::function<bool()>& page_saw_it) {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        x11::activate(window);
        const QRect r = x11::geometry(window);
        run_tool("xdotool", {"mousemove", QString::number(r.center().x()),
                             QString::number(r.center().y()), "click", "1"});
        if (wait_until(page_saw_it, 2000)) {
            return true;
        }
    }
    return false;
}

}  // namespace

class RecoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void server_restart_while_shown_brings_the_page_back() {
        ShellHome home;
        auto server = std::make_unique<TestHttpServer>();
        QVERIFY(server->start());
        const quint16 port = server->port();
        server->set_page("/", kSelfReloadingPage);
        server->set_page("/ping", kPing, "text/plain");
        home.write_config(saved_address(server->url("")));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server->count("/ping") >= 2, 60000);

        // The server goes away: the page's next ping fails and it reloads into a refused
        // connection. The shell waits on its splash, probing, for as long as it takes.
        server.reset();
        QTest::qWait(8000);  // several probe rounds against a closed port
        QVERIFY(shell.running());

        TestHttpServer restarted;
        QVERIFY(restarted.start(port));
        restarted.set_page("/", kSelfReloadingPage);
        restarted.set_page("/ping", kPing, "text/plain");
        // With no input: the POS page is requested again and runs (its pings arrive).
        QTRY_VERIFY_WITH_TIMEOUT(restarted.count("/") == 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(restarted.count("/ping") >= 1, 20000);

        // The recovered page is the POS page in its own right: the hot keys still work on it.
        x11::key("ctrl+shift+q");
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void gateway_errors_are_waited_out_and_other_errors_shown_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("gets");
        // Waited out: once the page failed, the shell asks for it with requests of its own
        // until the answer is not a gateway's failure, then loads it.
        QTest::newRow("502 then 200") << QList<int>{502, 200} << 3;
        QTest::newRow("503, 504, then 200") << QList<int>{503, 504, 200} << 4;
        // Shown as it is: the server answered, and waiting would not change the answer.
        QTest::newRow("404") << QList<int>{404, 200} << 1;
        QTest::newRow("500") << QList<int>{500, 200} << 1;
    }

    void gateway_errors_are_waited_out_and_other_errors_shown() {
        QFETCH(QList<int>, statuses);
        QFETCH(int, gets);
        ShellHome home;
        ScriptedServer server(statuses);
        QVERIFY(server.start());
        home.write_config(saved_address(server.url()));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.gets() >= gets, 60000);
        // Settled: a page the server gave shows, and nothing asks for it again.
        QTest::qWait(3 * 2000 + 2000);
        QCOMPARE(server.gets(), gets);
        x11::key("ctrl+shift+q");
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void server_that_never_answers_is_tried_again_after_the_limit() {
        ShellHome home;
        SilentServer server;
        QVERIFY(server.start());
        home.write_config(saved_address(server.url()));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.get_times().size() >= 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(server.get_times().size() >= 2, 60000);
        const qint64 gap = server.get_times().at(1) - server.get_times().at(0);
        QVERIFY2(gap >= 29000, qPrintable(QString("second attempt after %1 ms").arg(gap)));
        x11::key("ctrl+shift+q");
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void server_down_past_the_launch_wait_is_connected_behind_the_form() {
        ShellHome home;
        const quint16 port = free_port();
        home.write_config(saved_address(QString("http://127.0.0.1:%1").arg(port)));
        QElapsedTimer clock;
        clock.start();
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QVERIFY(!shell.wait_for_window("Varnelo").isEmpty());
        // The launch wait gives up after 90 s and shows the form; the server comes at 100 s.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 100000, 120000);
        TestHttpServer server;
        QVERIFY(server.start(port));
        server.set_page("/", "<!doctype html><title>POS</title><p>till");
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 30000);
        x11::key("ctrl+shift+q");
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void page_guarding_a_sale_is_asked_before_the_shell_goes() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", R"(<!doctype html><title>POS</title>
<body style="margin:0"><div style="position:fixed;inset:0">sale in progress</div>
<script>
addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
addEventListener('click', () => fetch('/clicked'));
</script>)");
        home.write_config(saved_address(server.url("")));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 60000);
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(click_into(main, [&] { return server.count("/clicked") > 0; }));

        // The window's close button route: the page's question, and the operator stays.
        run_tool("wmctrl", {"-i", "-c", main});
        QString question;
        QTRY_VERIFY_WITH_TIMEOUT(!(question = dialog_of(shell, main)).isEmpty(), 20000);
        QCOMPARE(run_tool("xdotool", {"getwindowname", question}), QString("Leave the POS app?"));
        x11::activate(question);
        run_tool("xdotool", {"key", "--window", question, "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(dialog_of(shell, main).isEmpty(), 20000);
        // Past the limit for an unanswered page: staying means staying.
        QTest::qWait(7000);
        QVERIFY(shell.running());
        QCOMPARE(shell.find_window("Varnelo"), main);
        QCOMPARE(server.count("/"), 1);

        // The hot key route: the question again, and the operator leaves.
        x11::key("ctrl+shift+q");
        QTRY_VERIFY_WITH_TIMEOUT(!(question = dialog_of(shell, main)).isEmpty(), 20000);
        x11::activate(question);
        run_tool("xdotool", {"key", "--window", question, "Return"});
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void hung_page_does_not_keep_the_shell_from_exiting() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", R"(<!doctype html><title>POS</title>
<body style="margin:0"><div style="position:fixed;inset:0">busy</div>
<script>
addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
addEventListener('click', () => { fetch('/hang'); for (;;) {} });
</script>)");
        home.write_config(saved_address(server.url("")));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 60000);
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(click_into(main, [&] { return server.count("/hang") == 1; }));
        x11::key("ctrl+shift+q");
        QCOMPARE(shell.wait_for_exit(30000), 0);
    }

    void sigterm_keeps_fresh_storage_and_the_window_state() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        // Reports what the last run left in local storage, then writes a new value.
        server.set_page("/", R"(<!doctype html><title>POS</title><script>
const before = localStorage.getItem('sale') || 'none';
const value = 'sale-' + Math.random().toString(36).slice(2);
localStorage.setItem('sale', value);
fetch('/written?before=' + before + '&now=' + value, { cache: 'no-store' });
</script>)");
        home.write_config(saved_address(server.url("")));
        auto written = [&] {
            for (const HttpRequest& r : server.requests()) {
                if (r.path.startsWith("/written?")) {
                    return QUrlQuery(QUrl(QString::fromUtf8(r.path)).query());
                }
            }
            return QUrlQuery();
        };
        QString value;
        {
            ShellProcess shell(home);
            QVERIFY(shell.start());
            QTRY_VERIFY_WITH_TIMEOUT(!written().isEmpty(), 60000);
            value = written().queryItemValue("now");
            QCOMPARE(written().queryItemValue("before"), QString("none"));
            QFile::remove(home.geometry_file());
            QTest::qWait(1000);  // the write is one second old: still only in the engine's memory
            ::kill(static_cast<pid_t>(shell.pid()), SIGTERM);
            QCOMPARE(shell.wait_for_exit(), 0);
        }
        QVERIFY(QFile::exists(home.geometry_file()));
        QJsonParseError error{};
        const QJsonDocument state =
            QJsonDocument::fromJson(home.read_file(home.geometry_file()), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(state.object().contains("main"));

        server.clear_log();
        ShellProcess again(home);
        QVERIFY(again.start());
        QTRY_VERIFY_WITH_TIMEOUT(!written().isEmpty(), 60000);
        QCOMPARE(written().queryItemValue("before"), value);
        // SIGINT and SIGHUP end it the same way.
        ::kill(static_cast<pid_t>(again.pid()), SIGHUP);
        QCOMPARE(again.wait_for_exit(), 0);
    }
};

QTEST_GUILESS_MAIN(RecoveryTest)
#include "test_e2e_recovery.moc"
