// The shop administrator's terminal.json with the real binary: hostile files never stop the
// shell, permission requests of the POS app are answered at once, and a POS Server with the
// shop's own certificate is refused with the shell's certificate page until its fingerprint is
// trusted (the machine-wide file, at its fixed system path, winning over the user's). Nothing
// in the cashier's environment weakens that. The machine-wide file needs root to write.

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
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

QString report_value(const TestHttpServer& server, const QByteArray& name) {
    for (const HttpRequest& r : server.requests()) {
        if (r.path.startsWith("/report?" + name + "=")) {
            return QUrl::fromPercentEncoding(r.path.mid(r.path.indexOf('=') + 1));
        }
    }
    return {};
}

// The shell's certificate page for `server`, as the operator reads it.
bool shows_certificate_page(const QString& text, const TestHttpServer& server,
                            const TestCertificate& certificate) {
    return text.contains("This connection is not trusted") && text.contains(server.url("/")) &&
           text.contains(
               "The POS Server's certificate is not signed by an authority this "
               "terminal trusts.") &&
           text.contains(certificate.fingerprint());
}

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
        MachineTerminalFile machine;
        if (!machine.available()) {
            QSKIP("the machine-wide file can only be written as root");
        }
        const QString user_path = home.config_dir() + "/terminal.json";
        const QString machine_path = MachineTerminalFile::path();
        home.write_file(user_path, user_file);
        QVERIFY(machine.write(machine_file));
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
        // This machine has no camera or microphone, and the shell takes no engine switch from
        // the environment to fake them: both requests fail at once for want of a device. The
        // camera grant and the microphone's refusal are checked in process, where the test
        // gives the engine its fake devices.
        for (const QByteArray device : {"camera", "microphone"}) {
            const QStringList answer = report_value(server, device).split(' ');
            QCOMPARE(answer.value(0), QString("NotFoundError"));
            QVERIFY2(answer.value(1).toInt() < 1000, qPrintable(answer.value(1)));
        }
        QCOMPARE(report_value(server, "notifications").section(' ', 0, 0), QString("denied"));
        quit(shell);
    }

    void shop_certificate_is_refused_until_trusted() {
        ShellHome home;
        MachineTerminalFile machine;
        if (!machine.available()) {
            QSKIP("the machine-wide file can only be written as root");
        }
        const TestCertificate certificate = make_self_signed_certificate(home.home());
        QVERIFY2(!certificate.certificate_file.isEmpty(), "openssl could not make a certificate");
        TestHttpServer server;
        server.use_tls(certificate.server_configuration());
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title><p>Till ready</p>");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());
        const QString user_file = home.config_dir() + "/terminal.json";

        const auto expect_certificate_page = [&] {
            ShellProcess shell(home);
            QVERIFY(shell.start());
            const QString main = shell.wait_for_window("Varnelo");
            QVERIFY(!main.isEmpty());
            QString text;
            const bool shown = wait_for_page_text(
                main,
                [&](const QString& t) { return shows_certificate_page(t, server, certificate); },
                &text);
            QVERIFY2(shown, qPrintable(text + shell.standard_error()));
            QCOMPARE(server.count("/"), 0);
            quit(shell);
        };

        // No terminal.json at all.
        expect_certificate_page();
        // The user trusts it, but the machine-wide file says otherwise and wins.
        home.write_file(user_file, "{\"trusted_certificates\": [\"" +
                                       certificate.fingerprint().toUtf8() + "\"]}");
        QVERIFY(machine.write(R"({"trusted_certificates": []})"));
        expect_certificate_page();

        // The administrator pastes openssl's whole line into the machine-wide file.
        QVERIFY(machine.write("{\"trusted_certificates\": [\"" +
                              certificate.openssl_fingerprint_line.toUtf8() + "\"]}"));
        home.write_file(user_file, "{}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QVERIFY2(wait_until([&] { return server.count("/") == 1; }, 60000),
                 shell.standard_error().constData());
        const QString main = shell.wait_for_window("Varnelo");
        QString text;
        QVERIFY2(wait_for_page_text(
                     main, [](const QString& t) { return t.contains("Till ready"); }, &text),
                 qPrintable(text));
        QVERIFY2(!text.contains("not trusted"), qPrintable(text));
        quit(shell);
    }

    void cashier_environment_does_not_weaken_the_till_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("engine switches that skip certificate checks")
            << "QTWEBENGINE_CHROMIUM_FLAGS"
            << "--ignore-certificate-errors";
        QTest::newRow("the engine's debugging port") << "QTWEBENGINE_REMOTE_DEBUGGING"
                                                     << "127.0.0.1:%port";
        QTest::newRow("a machine-wide folder of the cashier's") << "XDG_CONFIG_DIRS"
                                                                << "%home/cashier:/etc/xdg";
        QTest::newRow("the connection's TLS secrets to a file") << "SSLKEYLOGFILE"
                                                                << "%home/tls-keys.log";
    }

    // What a cashier can put in the session's environment changes nothing: the server with a
    // certificate the terminal does not trust stays refused, no debugging port opens, and a
    // terminal.json in a folder of the cashier's is not the machine-wide file.
    void cashier_environment_does_not_weaken_the_till() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        ShellHome home;
        const TestCertificate certificate = make_self_signed_certificate(home.home());
        QVERIFY2(!certificate.certificate_file.isEmpty(), "openssl could not make a certificate");
        TestHttpServer server;
        server.use_tls(certificate.server_configuration());
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title><p>Till ready</p>");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());
        const quint16 port = free_port();
        home.write_file(
            home.home() + "/cashier/com.tessivar.varnelo/terminal.json",
            "{\"trusted_certificates\": [\"" + certificate.fingerprint().toUtf8() + "\"]}");
        home.set_environment(
            variable,
            QString(value).replace("%port", QString::number(port)).replace("%home", home.home()));

        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QString text;
        QVERIFY2(wait_for_page_text(
                     main,
                     [&](const QString& t) {
                         return shows_certificate_page(t, server, certificate) ||
                                t.contains("Till ready");
                     },
                     &text),
                 qPrintable(text + shell.standard_error()));
        QVERIFY2(shows_certificate_page(text, server, certificate), qPrintable(text));
        QCOMPARE(server.count("/"), 0);
        // The engine is up and showing a page: a debugging port would be open by now.
        QTcpSocket debugging;
        debugging.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!debugging.waitForConnected(5000));
        // The handshake that showed the certificate page wrote no secret anywhere.
        QVERIFY(!QFileInfo::exists(home.home() + "/tls-keys.log"));
        quit(shell);
    }
};

QTEST_MAIN(TerminalSettingsEndToEndTest)
#include "test_e2e_terminal.moc"
