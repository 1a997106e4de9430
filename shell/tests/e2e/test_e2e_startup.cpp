// The real binary on the test display under openbox: the first start, the main window as the
// window manager sees it, ending the program, web data that survives a restart, and what a
// machine without a graphics device loads.

#include <QDir>
#include <QFile>
#include <QtTest>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void first_start_opens_a_maximized_main_window() {
        ShellHome home;
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString window = shell.wait_for_window("Varnelo");
        QVERIFY2(!window.isEmpty(), shell.standard_error().constData());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                                     x11::has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ"),
                                 20000);
        QVERIFY(x11::is_decorated(window));
        QCOMPARE(x11::size_hints(window).first, QSize(900, 600));
        // The configuration folder exists once the page has asked for the configuration.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home.config_dir()).isDir(), 30000);

        // Restored, the window is 1280 by 800 and centred on the screen.
        run_tool("wmctrl", {"-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"});
        QTRY_VERIFY_WITH_TIMEOUT(!x11::has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(window).size(), QSize(1280, 800), 20000);
        const QRect frame = x11::frame_geometry(window);
        QVERIFY2(qAbs(frame.center().x() - 960) <= 16, qPrintable(QString::number(frame.x())));

        // It cannot be made smaller than 900 by 600.
        run_tool("xdotool", {"windowsize", window, "300", "200"});
        QTRY_VERIFY_WITH_TIMEOUT(x11::geometry(window).width() == 900, 20000);
        QCOMPARE(x11::geometry(window).height(), 600);

        run_tool("wmctrl", {"-i", "-c", window});
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    // A till without a graphics device has no OpenGL but Mesa's CPU rasteriser, which the
    // shell does not draw with: it must not load it (its compiler alone is some 14 MiB).
    void no_software_opengl_without_a_graphics_device() {
        if (!QDir(QStringLiteral("/dev/dri"))
                 .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files)
                 .isEmpty()) {
            QSKIP("this machine has a graphics device");
        }
        ShellHome home;
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QVERIFY2(!shell.wait_for_window("Varnelo").isEmpty(), shell.standard_error().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home.config_dir()).isDir(), 30000);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(shell.pid()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("swrast_dri") && !mapped.contains("libLLVM"),
                 "Mesa's software OpenGL is loaded");
    }

    // Beside the zygote the pages come from, the engine would start a second one for helpers
    // with sandboxes of their own, which a till never needs and which keeps memory all day.
    void pages_come_from_the_one_zygote_the_engine_starts() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", R"HTML(<!doctype html><title>POS</title><script>
            new Image().src = '/shown';
        </script>)HTML");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/shown") == 1, 60000);
        QStringList zygotes;
        for (const Descendant& process : descendants(shell.pid())) {
            if (process.command_line.contains("--type=zygote")) {
                zygotes.append(QString::fromLocal8Bit(process.command_line).replace('\0', ' '));
            }
        }
        QVERIFY2(!zygotes.isEmpty(), "the engine's zygote was not found");
        for (const QString& zygote : zygotes) {
            QVERIFY2(!zygote.contains("--no-zygote-sandbox"), qPrintable(zygote));
        }
        shell.kill();
    }

    void web_data_survives_a_restart() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        // The page reports what it finds in local storage, then stores a value.
        server.set_page("/", R"HTML(<!doctype html><title>POS</title><script>
            new Image().src = '/seen?' + encodeURIComponent(String(localStorage.getItem('till')));
            localStorage.setItem('till', 'kept-42');
        </script>)HTML");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());
        for (const QByteArray& expected : {QByteArray("/seen?null"), QByteArray("/seen?kept-42")}) {
            server.clear_log();
            ShellProcess shell(home);
            QVERIFY(shell.start());
            QTRY_VERIFY_WITH_TIMEOUT(server.count(expected) == 1, 60000);
            const QString window = shell.wait_for_window("Varnelo");
            QVERIFY(!window.isEmpty());
            run_tool("wmctrl", {"-i", "-c", window});
            QCOMPARE(shell.wait_for_exit(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "test_e2e_startup.moc"
