// The shop administrator's terminal.json with the real binary: hostile files never stop the
// shell, permission requests of the POS app are answered at once, and a POS Server with the
// shop's own certificate is refused with the shell's certificate page until its fingerprint is
// trusted (the machine-wide file winning over the user's).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

#include "shell_harness.h"
#include "test_certificate.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

void quit(ShellProcess& shell) {
    const QString window = shell.wait_for_window("Varnelo");
    if (!window.isEmpty()) {
        run_tool("wmctrl", {"-i", "-c", window});
    }
    QCOMPARE(shell.wait_for_exit(), 0);
}

// The engine's own list of its pages (address and title), through its debugging endpoint on
// loopback: what the window really shows, without any hook in the program.
class PageList {
public:
    // For the next start of the shell: a port of its own, as the last one may linger.
    void prepare(ShellHome& home) {
        port_ = free_port();
        home.set_environment("QTWEBENGINE_REMOTE_DEBUGGING", QString("127.0.0.1:%1").arg(port_));
    }

    QJsonArray pages() {
        QNetworkReply* reply = network_.get(
            QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/json/list").arg(port_))));
        wait_until([&] { return reply->isFinished(); }, 10000);
        const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        return list;
    }

    // The first page whose address starts with `prefix`, decoded; empty if none.
    QString find(const QString& prefix) {
        for (const QJsonValue& page : pages()) {
            const QString url = QUrl::fromPercentEncoding(page["url"].toString().toUtf8());
            if (url.startsWith(prefix)) {
                return url + "\n" + page["title"].toString();
            }
        }
        return {};
    }

private:
    quint16 port_ = 0;
    QNetworkAccessManager network_;
};

QString report_value(const TestHttpServer& server, const QByteArray& name) {
    for (const HttpRequest& r : server.requests()) {
        if (r.path.startsWith("/report?" + name + "=")) {
            return QUrl::fromPercentEncoding(r.path.mid(r.path.indexOf('=') + 1));
        }
    }
    return {};
}

constexpr const char* CERTIFICATE_PAGE = "varnelo://localhost/certificate.html#";

}  // namespace

class TerminalSettingsEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostile_files_never_stop_the_shell_data() {
        QTest::addColumn<QByteArray>("user_file");
        QTest::addColumn<QByteArray>("machine_file");
        QTest::addColumn<QString>("machine_problem");
        QTest::newRow("wrong types")
            << QByteArray(R"({"grant": "camera"})")
            << QByteArray(R"({"silent_print": "yes", "trusted_certificates": [1]})")
            << "\"silent_print\" must be true or false";
        QTest::newRow("duplicate keys")
            << QByteArray(R"({"printer": "A", "printer": "B"})")
            << QByteArray(R"({"grant": [], "grant": ["camera"]})") << "given twice";
        QTest::newRow("huge") << ("{\"x\": [" + QByteArray(3 * 1024 * 1024, '1') + "]}")
                              << ("[" + QByteArray(4 * 1024 * 1024, '[')) << "larger than 1 MiB";
        QTest::newRow("binary") << QByteArray("\xEF\xBB\xBF{}")
                                << QByteArray("{\"printer\": \"\0\"}", 16) << "NUL byte";
    }

    void hostile_files_never_stop_the_shell() {
        QFETCH(QByteArray, user_file);
        QFETCH(QByteArray, machine_file);
        QFETCH(QString, machine_problem);
        ShellHome home;
        const QString machine_dir = home.home() + "/machine";
        home.set_environment("XDG_CONFIG_DIRS", machine_dir + ":/etc/xdg");
        const QString user_path = home.config_dir() + "/terminal.json";
        const QString machine_path = machine_dir + "/com.tessivar.varnelo/terminal.json";
        home.write_file(user_path, user_file);
        home.write_file(machine_path, machine_file);
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title>");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());

        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") >= 1, 60000);
        QVERIFY(shell.running());
        // One line for each file, naming it and what is wrong, however often it is read.
        QTRY_VERIFY_WITH_TIMEOUT(shell.standard_error().contains(machine_path.toUtf8()), 20000);
        const QList<QByteArray> lines = shell.standard_error().split('\n');
        int user_lines = 0;
        int machine_lines = 0;
        for (const QByteArray& line : lines) {
            if (line.contains(machine_path.toUtf8())) {
                ++machine_lines;
                QVERIFY2(line.contains(machine_problem.toUtf8()), line.constData());
            } else if (line.contains(user_path.toUtf8())) {
                ++user_lines;
            }
        }
        QCOMPARE(machine_lines, 1);
        QCOMPARE(user_lines, 1);
        QVERIFY(home.read_file(machine_path) == machine_file);
        quit(shell);
    }

    void permission_requests_are_answered_at_once() {
        ShellHome home;
        // Chromium's fake capture device stands in for a till's barcode camera.
        home.set_environment("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
        home.write_file(home.config_dir() + "/terminal.json", R"({"grant": ["camera"]})");
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", R"HTML(<!doctype html><title>POS</title><script>
            const started = performance.now();
            const report = (name, value) => {
                new Image().src = '/report?' + name + '=' + encodeURIComponent(
                    value + ' ' + Math.round(performance.now() - started));
            };
            navigator.geolocation.getCurrentPosition(
                () => report('geolocation', 'granted'),
                (e) => report('geolocation', 'error-' + e.code));
            navigator.mediaDevices.getUserMedia({video: true}).then(
                (stream) => report('camera', 'granted-' + stream.getVideoTracks().length),
                (e) => report('camera', e.name));
            navigator.mediaDevices.getUserMedia({audio: true}).then(
                () => report('microphone', 'granted'), (e) => report('microphone', e.name));
            Notification.requestPermission().then((p) => report('notifications', p));
        </script>)HTML");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());

        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(!report_value(server, "notifications").isEmpty() &&
                                     !report_value(server, "geolocation").isEmpty() &&
                                     !report_value(server, "camera").isEmpty() &&
                                     !report_value(server, "microphone").isEmpty(),
                                 60000);
        const QStringList geolocation = report_value(server, "geolocation").split(' ');
        QCOMPARE(geolocation.value(0), QString("error-1"));  // PERMISSION_DENIED
        QVERIFY2(geolocation.value(1).toInt() < 1000, qPrintable(geolocation.value(1)));
        QCOMPARE(report_value(server, "camera").section(' ', 0, 0), QString("granted-1"));
        QCOMPARE(report_value(server, "microphone").section(' ', 0, 0), QString("NotAllowedError"));
        QCOMPARE(report_value(server, "notifications").section(' ', 0, 0), QString("denied"));
        quit(shell);
    }

    void shop_certificate_is_refused_until_trusted() {
        ShellHome home;
        const TestCertificate certificate = make_self_signed_certificate(home.home());
        QVERIFY2(!certificate.certificate_file.isEmpty(), "openssl could not make a certificate");
        TestHttpServer server;
        server.use_tls(certificate.server_configuration());
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title>");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());
        const QString machine_dir = home.home() + "/machine";
        home.set_environment("XDG_CONFIG_DIRS", machine_dir);
        const QString user_file = home.config_dir() + "/terminal.json";
        const QString machine_file = machine_dir + "/com.tessivar.varnelo/terminal.json";
        PageList pages;
        const QString title = "\nCertificate not trusted · Varnelo";

        const auto expect_certificate_page = [&] {
            pages.prepare(home);
            ShellProcess shell(home);
            QVERIFY(shell.start());
            QString page;
            const bool shown = wait_until(
                [&] {
                    page = pages.find(CERTIFICATE_PAGE);
                    return page.endsWith(title);
                },
                60000);
            QVERIFY2(shown, qPrintable(page + shell.standard_error()));
            QVERIFY2(page.contains("address=" + server.url("/")), qPrintable(page));
            QVERIFY2(page.contains("problem=The POS Server's certificate is not signed by an "
                                   "authority this terminal trusts."),
                     qPrintable(page));
            QVERIFY2(page.contains("fingerprint=" + certificate.fingerprint()), qPrintable(page));
            QCOMPARE(server.count("/"), 0);
            quit(shell);
        };

        // No terminal.json at all.
        expect_certificate_page();
        // The user trusts it, but the machine-wide file says otherwise and wins.
        home.write_file(user_file, "{\"trusted_certificates\": [\"" +
                                       certificate.fingerprint().toUtf8() + "\"]}");
        home.write_file(machine_file, R"({"trusted_certificates": []})");
        expect_certificate_page();

        // The administrator pastes openssl's whole line into the machine-wide file.
        home.write_file(machine_file, "{\"trusted_certificates\": [\"" +
                                          certificate.openssl_fingerprint_line.toUtf8() + "\"]}");
        home.write_file(user_file, "{}");
        pages.prepare(home);
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QVERIFY2(wait_until([&] { return server.count("/") == 1; }, 60000),
                 qPrintable(pages.find(CERTIFICATE_PAGE) + shell.standard_error()));
        QTRY_VERIFY_WITH_TIMEOUT(!pages.find(server.url("/")).isEmpty(), 30000);
        QVERIFY(pages.find(CERTIFICATE_PAGE).isEmpty());
        quit(shell);
    }
};

QTEST_GUILESS_MAIN(TerminalSettingsEndToEndTest)
#include "test_e2e_terminal.moc"
