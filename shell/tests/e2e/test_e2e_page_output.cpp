// What pages write goes nowhere: the real binary shows a POS page that floods its console, and
// the shell's standard error (a file in the user's home under a desktop session) stays small.

#include <QtTest>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

class PageOutputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void console_flood_stays_out_of_standard_error() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        // About 30 MB of console output of every level, then a sign that it is over.
        server.set_page("/", R"(<!doctype html><title>POS</title><script>
            var line = 'till-secret-' + 'x'.repeat(100000);
            for (var i = 0; i < 100; i++) {
              console.error(line); console.warn(line); console.log(line);
            }
            new Image().src = '/done';
            </script>)");
        home.write_config("{\"server_url\": \"" + server.url("").toUtf8() +
                          "\", \"kiosk\": false}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/done") == 1, 90000);
        // The shell ends through its window; everything it was going to write is written.
        const QString window = shell.wait_for_window("Varnelo");
        QVERIFY(!window.isEmpty());
        run_tool("wmctrl", {"-i", "-c", window});
        QCOMPARE(shell.wait_for_exit(60000), 0);
        const QByteArray output = shell.standard_error();
        QVERIFY2(!output.contains("till-secret"), output.left(2000).constData());
        QVERIFY2(output.size() < 64 * 1024, QByteArray::number(output.size()).constData());
    }
};

QTEST_GUILESS_MAIN(PageOutputTest)

#include "test_e2e_page_output.moc"
