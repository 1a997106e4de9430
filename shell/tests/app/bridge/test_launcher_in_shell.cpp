// The launcher page inside the shell's own engine: the launch flows against a real server on
// loopback, a server that comes up late, a configuration file that cannot be read, and the
// parts of the look that depend on the engine's age.

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QtTest>

#include "app/assembly.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;

namespace {

// The answer evaluate_async gives for a script that succeeded. The argument must already be JSON,
// so a string brings its own quotes: "false" gives {"ok":true,"value":false}.
QString ok_value(const QString& json_value) {
    return "{\"ok\":true,\"value\":" + json_value + "}";
}
}  // namespace

class LauncherInShellTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    // A new main window, as at a start of the program with the configuration now on disk.
    void start_main_window() {
        if (app::ShellWindow* old = main_window()) {
            old->close();
            QTRY_VERIFY(!main_window());
        }
        QVERIFY(shell_->create_window(app::main_window_definition()));
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
    }
    QString dom(const QString& expression) {
        app::ShellWindow* main = main_window();
        return main && main->shows_launcher() ? evaluate_async(main->current_page(), expression)
                                              : QString();
    }
    // A page of the main window besides the one it shows: the POS page made while it waits.
    QWebEnginePage* page_held_in_reserve() const {
        app::ShellWindow* main = main_window();
        if (!main) {
            return nullptr;
        }
        for (QWebEnginePage* page : main->findChildren<QWebEnginePage*>()) {
            if (page != main->current_page()) {
                return page;
            }
        }
        return nullptr;
    }
    static quint16 free_port() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

private Q_SLOTS:
    void initTestCase() {
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
    }

    void cleanupTestCase() { delete shell_; }

    void saved_server_that_answers_gets_connected() {
        test::TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title>");
        test::write_config_file("{\"server_url\": \"" + server.url("").toUtf8() +
                                "\", \"kiosk\": false}");
        start_main_window();
        // Read once, without polling: the splash must name the address before the server's page
        // takes its place.
        QCOMPARE(dom("document.getElementById('connecting-msg').textContent"),
                 ok_value("\"Connecting to " + server.url("") + "\""));
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 30000);
        QTRY_COMPARE(main_window()->current_page()->url().toString(), server.url("/"));
    }

    void server_that_starts_late_is_waited_for() {
        const quint16 port = free_port();
        test::write_config_file("{\"server_url\": \"http://127.0.0.1:" + QByteArray::number(port) +
                                "\", \"kiosk\": false}");
        start_main_window();
        // The first probe fails: the splash says it is waiting for the server.
        QTRY_COMPARE_WITH_TIMEOUT(dom("document.getElementById('connecting-msg').textContent"),
                                  ok_value("\"Waiting for the POS Server to start\""), 20000);
        QCOMPARE(dom("document.getElementById('connecting').classList.contains('hidden')"),
                 ok_value("false"));
        // Meanwhile the POS page is made and its render process started, on no document of
        // the server's; when the server answers, its page goes into that same process.
        QPointer<QWebEnginePage> reserve;
        QTRY_VERIFY_WITH_TIMEOUT(
            (reserve = page_held_in_reserve()) && reserve->renderProcessPid() > 0, 20000);
        const qint64 warm_pid = reserve->renderProcessPid();
        QVERIFY(reserve->url().isEmpty() || reserve->url().scheme() == QLatin1String("about"));
        test::TestHttpServer server;
        QVERIFY(server.start(port));
        server.set_page("/", "<!doctype html><title>POS</title>");
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 30000);
        QTRY_VERIFY(!main_window()->shows_launcher());
        QCOMPARE(main_window()->current_page(), reserve.data());
        QTRY_COMPARE(main_window()->current_page()->url().toString(), server.url("/"));
        QCOMPARE(main_window()->current_page()->renderProcessPid(), warm_pid);
    }

    void every_document_of_a_launcher_reads_the_configuration_of_its_time() {
        // A launcher's first document is given the configuration with its bridge, which spares
        // the splash two round trips to the shell; a later document of the same page (a reload)
        // must read the file as it is then.
        test::write_config_file("{\"server_url\": \"http://first.example:1\", \"kiosk\": false}");
        app::open_settings_window(*shell_);
        app::ShellWindow* settings = shell_->find_window(app::SETTINGS_LABEL);
        QVERIFY(settings);
        const auto field = [settings] {
            return evaluate_async(settings->current_page(),
                                  "document.getElementById('server-url').value");
        };
        QTRY_COMPARE_WITH_TIMEOUT(field(), ok_value("\"http://first.example:1\""), 20000);
        test::write_config_file("{\"server_url\": \"http://second.example:2\", \"kiosk\": true}");
        settings->current_page()->triggerAction(QWebEnginePage::Reload);
        QTRY_COMPARE_WITH_TIMEOUT(field(), ok_value("\"http://second.example:2\""), 20000);
        QCOMPARE(
            evaluate_async(settings->current_page(), "document.getElementById('kiosk').checked"),
            ok_value("true"));
        settings->close();
        QTRY_VERIFY(!shell_->find_window(app::SETTINGS_LABEL));
    }

    void unreadable_configuration_shows_the_form_data() {
        // Only the first row is broken JSON syntax. The others would pass a lenient reader: a
        // valid object behind three extra bytes, a string where a boolean belongs, and a repeated
        // key of which many parsers keep the last.
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("not json") << QByteArray("{server_url: http://x}");
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{\"server_url\": \"http://127.0.0.1:1\", \"kiosk\": false}");
        QTest::newRow("kiosk as a string")
            << QByteArray("{\"server_url\": \"http://127.0.0.1:1\", \"kiosk\": \"true\"}");
        QTest::newRow("duplicate key") << QByteArray(
            "{\"server_url\": \"http://127.0.0.1:1\", \"server_url\": \"http://127.0.0.1:2\"}");
    }

    void unreadable_configuration_shows_the_form() {
        QFETCH(QByteArray, file);
        test::write_config_file(file);
        start_main_window();
        QTRY_COMPARE_WITH_TIMEOUT(
            dom("[document.getElementById('setup').classList.contains('hidden'),"
                " document.getElementById('server-url').value,"
                " document.getElementById('close-settings').classList.contains('hidden')]"),
            ok_value("[false,\"http://localhost:8000\",true]"), 20000);
        // Reading never rewrites the file.
        QFile f(test::config_file_path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file);
    }

    // The script for the address field turns the newer notation into the older one by multiplying
    // each share by 255 and rounding: color(srgb 0.9961 0.9765 0.9529) becomes rgb(254, 249, 243).
    // A colour already reported as rgb() does not match the pattern and is returned as it is.
    void look_in_this_engine_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // Chromium 102 (Qt 6.4) has no color-mix(): the field keeps its colour through the
        // fallback. Chromium 122 (Qt 6.8) mixes it, and reports the mix as color(srgb r g b):
        // both must come to the same 8-bit colour.
        QTest::newRow("address field background")
            << "(() => { const c = getComputedStyle(document.getElementById('server-url'))"
               ".backgroundColor; const m = c.match(/^color\\(srgb ([0-9.]+) ([0-9.]+) "
               "([0-9.]+)\\)$/); return m ? 'rgb(' + m.slice(1).map((v) => Math.round(v * 255))"
               ".join(', ') + ')' : c; })()"
            << "\"rgb(254, 249, 243)\"";
        QTest::newRow("page background") << "getComputedStyle(document.body).backgroundColor"
                                         << "\"rgb(251, 246, 238)\"";
        QTest::newRow("primary button")
            << "getComputedStyle(document.getElementById('connect')).backgroundColor"
            << "\"rgb(180, 83, 9)\"";
        // The web channel's constructor must not be left among the page's globals; typeof gives
        // "undefined" for a missing one without raising an error.
        QTest::newRow("no bridge globals but ours")
            << "[typeof window.QWebChannel, typeof window.varnelo]"
            << "[\"undefined\",\"object\"]";
    }

    void look_in_this_engine() {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        // With no saved address, a newly opened launcher shows the form and not the splash.
        QFile::remove(test::config_file_path());
        // The rows only read styles, so they share one window, and a new one is opened only when
        // no launcher is showing.
        if (!main_window() || !main_window()->shows_launcher()) {
            start_main_window();
        }
        QTRY_COMPARE(dom("document.getElementById('setup').classList.contains('hidden')"),
                     ok_value("false"));
        QCOMPARE(dom(expression), ok_value(expected));
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<LauncherInShellTest>(argc, argv, false);
}

#include "test_launcher_in_shell.moc"
