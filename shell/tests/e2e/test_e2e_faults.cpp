// What goes wrong at a till, done to the real binary: the page's render process dies, the POS
// Server goes away and comes back, the shell itself is killed.

#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

// The web engine's render processes among the descendants of `root`. Renderers are forked by
// the engine's zygote and keep its command line, so a zygote's child counts too.
QList<qint64> render_processes(qint64 root) {
    const QList<Descendant> below = descendants(root);
    QHash<qint64, QByteArray> command_lines;
    for (const Descendant& process : below) {
        command_lines.insert(process.pid, process.command_line);
    }
    QList<qint64> found;
    for (const Descendant& process : below) {
        const bool forked_by_zygote = command_lines.value(process.parent).contains("--type=zygote");
        if (process.command_line.contains("--type=renderer") || forked_by_zygote) {
            found.append(process.pid);
        }
    }
    return found;
}

// The address goes into the JSON text unescaped, so it must hold no quotes or backslashes. Kiosk
// mode is off in every test that uses this.
QByteArray saved_address(const TestHttpServer& server) {
    return "{\"server_url\": \"" + server.url("").toUtf8() + "\", \"kiosk\": false}";
}

}  // namespace

// Apart from the root check, each test saves a local server's address in a fresh home before it
// starts the shell, then follows the shell from outside through the server's request counts, its
// windows and its exit code.
class FaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // As root the engine will not start with its sandbox on: the shell says so and what to do,
    // instead of ending without a word.
    void started_as_root_says_why_it_cannot_run() {
        if (geteuid() != 0) {
            QSKIP("needs root");
        }
        ShellHome home;
        QProcess process;
        QProcessEnvironment environment = home.environment();
        // The variable would turn the sandbox off and with it the condition under test, so it is
        // taken out of the environment the home supplies.
        environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
        process.setProcessEnvironment(environment);
        process.start(VARNELO_BINARY, {});
        QVERIFY(process.waitForFinished(60000));
        // An abnormal end and a non-zero exit code are both accepted here; the message is what the
        // test pins down.
        QVERIFY(process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains("error while running the Varnelo desktop shell: the web engine "
                                "does not run as root; start the shell from the cashier's own "
                                "account"),
                 error.constData());
        // Exactly one newline means the explanation is the only line on standard error, with no
        // engine output around it.
        QCOMPARE(error.count('\n'), 1);
    }

    void dead_render_process_is_replaced() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title><p>till");
        home.write_config(saved_address(server));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 60000);
        // The page request can be counted before the renderer is found in /proc. Without this wait
        // the first round might have nothing to kill.
        QTRY_VERIFY_WITH_TIMEOUT(!render_processes(shell.pid()).isEmpty(), 20000);
        // The first load makes the count 1, so round 1 waits for 2 and round 2 for 3. The pids are
        // looked up anew each round because the replacement is a different process.
        for (int round = 1; round <= 2; ++round) {
            for (qint64 pid : render_processes(shell.pid())) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            // The page comes back on its own, after a pause that grows each time.
            QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1 + round, 60000);
        }
        QVERIFY(shell.running());
        run_tool("wmctrl", {"-i", "-c", shell.wait_for_window("Varnelo")});
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void reconnect_from_the_menu_after_the_server_came_back() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        // The port is kept because the saved configuration names it; the second server has to
        // answer at the same address.
        const quint16 port = server.port();
        server.set_page("/", "<!doctype html><title>POS</title><p>till");
        home.write_config(saved_address(server));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 60000);

        // The first server must let go of the port before the second can bind it.
        server.stop();
        TestHttpServer restarted;
        QVERIFY(restarted.start(port));
        restarted.set_page("/", "<!doctype html><title>POS</title><p>till again");

        // POS menu, first item: Reconnect to server.
        const QString main = shell.wait_for_window("Varnelo");
        x11::activate(main);
        // With --window the coordinates count from the main window's own top left corner, where
        // the menu is.
        run_tool("xdotool", {"mousemove", "--window", main, "16", "10", "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(
            !run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                  QString::number(shell.pid()), "--class", "Varnelo"})
                 .isEmpty(),
            10000);
        run_tool("xdotool", {"key", "Down", "Return"});
        // The second server starts with a count of its own, so a 1 here can only come from a
        // request made after the restart.
        QTRY_VERIFY_WITH_TIMEOUT(restarted.count("/") == 1, 30000);
        run_tool("wmctrl", {"-i", "-c", main});
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void killed_shell_leaves_readable_files() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title>");
        home.write_config(saved_address(server));
        // Both runs share one home. The first ends in the ordinary way and the second, which
        // starts from the files it left, is killed.
        for (int run = 0; run < 2; ++run) {
            ShellProcess shell(home);
            QVERIFY(shell.start());
            const QString main = shell.wait_for_window("Varnelo");
            QVERIFY(!main.isEmpty());
            if (run == 0) {
                // An ordinary end first, so that a window-state file exists.
                x11::key("ctrl+shift+q");
                QCOMPARE(shell.wait_for_exit(), 0);
                continue;
            }
            // The server outlives both runs and may already have counted a request from the first,
            // hence at least 1 and not exactly 1.
            QTRY_VERIFY_WITH_TIMEOUT(server.count("/") >= 1, 60000);
            ::kill(static_cast<pid_t>(shell.pid()), SIGKILL);
            // SIGKILL cannot be caught, so the shell gets no chance to save or tidy up. The helper
            // reports such an end as -1, against 0 for an orderly one.
            QCOMPARE(shell.wait_for_exit(), -1);
        }
        for (const QString& file : {home.config_file(), home.geometry_file()}) {
            QJsonParseError error{};
            // An empty or cut-off file gives a parse error, so this catches a write that was left
            // half done.
            QJsonDocument::fromJson(home.read_file(file), &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(file));
        }
        // Valid JSON alone would also fit a file reset to defaults, so the saved address must
        // still be in it.
        QVERIFY(home.read_file(home.config_file()).contains(server.url("").toUtf8()));
    }
};

// No GUI application is needed in the test process itself: the windows belong to the shell, and
// outside tools drive them.
QTEST_GUILESS_MAIN(FaultsTest)
#include "test_e2e_faults.moc"
