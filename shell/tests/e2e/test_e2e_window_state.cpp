// Window size, place and maximized state across runs of the real binary, as the window manager
// sees them and as ".window-state.json" records them.

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

QByteArray entry(int width, int height, int x, int y, bool maximized) {
    return QString(R"({"width": %1, "height": %2, "x": %3, "y": %4, "prev_x": %3, "prev_y": %4,)"
                   R"( "maximized": %5, "visible": true, "decorated": true, "fullscreen": false})")
        .arg(width)
        .arg(height)
        .arg(x)
        .arg(y)
        .arg(maximized ? "true" : "false")
        .toUtf8();
}

QJsonObject saved_entry(const ShellHome& home, const QString& label) {
    return QJsonDocument::fromJson(home.read_file(home.geometry_file()))
        .object()
        .value(label)
        .toObject();
}

void quit(ShellProcess& shell) {
    x11::key("ctrl+shift+q");
    QCOMPARE(shell.wait_for_exit(), 0);
}

}  // namespace

class WindowStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void first_run_records_the_maximized_main_window() {
        ShellHome home;
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        quit(shell);
        const QByteArray file = home.read_file(home.geometry_file());
        QVERIFY2(file.startsWith("{\n  \"main\": {\n    \"width\": ") && !file.endsWith('\n'),
                 file.constData());
        const QJsonObject main_entry = saved_entry(home, "main");
        QCOMPARE(main_entry.value("maximized").toBool(), true);
        QCOMPARE(main_entry.keys().size(), 10);
    }

    void saved_place_and_size_are_restored_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QRect>("expected_frame_or_size");
        QTest::addColumn<bool>("place_applied");
        QTest::newRow("normal entry")
            << QByteArray("{\"main\": " + entry(1000, 700, 100, 80, false) + "}")
            << QRect(100, 80, 1000, 700) << true;
        QTest::newRow("entry on no monitor: size only")
            << QByteArray("{\"main\": " + entry(1000, 700, 5000, 4000, false) + "}")
            << QRect(5000, 4000, 1000, 700) << false;
    }

    void saved_place_and_size_are_restored() {
        QFETCH(QByteArray, file);
        QFETCH(QRect, expected_frame_or_size);
        QFETCH(bool, place_applied);
        ShellHome home;
        home.write_file(home.geometry_file(), file);
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(main).size(), expected_frame_or_size.size(), 20000);
        QVERIFY(!x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"));
        const QRect frame = x11::frame_geometry(main);
        if (place_applied) {
            QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(main).topLeft(),
                                      expected_frame_or_size.topLeft(), 20000);
        } else {
            QVERIFY(frame.right() < 1920 && frame.bottom() < 1080);
        }
        quit(shell);
    }

    void unreadable_file_is_ignored_and_rewritten() {
        ShellHome home;
        QByteArray bad = "{\"main\": " + entry(1000, 700, 100, 80, false) + "}";
        bad.replace("\"prev_x\": 100, ", "");
        home.write_file(home.geometry_file(), bad);
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        QCOMPARE(home.read_file(home.geometry_file()), bad);
        quit(shell);
        QVERIFY(saved_entry(home, "main").contains("prev_x"));
        QCOMPARE(saved_entry(home, "main").value("maximized").toBool(), true);
    }

    void settings_window_reopens_where_it_was_closed() {
        ShellHome home;
        QPoint moved_to(200, 150);
        for (int run = 0; run < 2; ++run) {
            ShellProcess shell(home);
            QVERIFY(shell.start());
            QVERIFY(!shell.wait_for_window("Varnelo").isEmpty());
            x11::key("ctrl+shift+c");
            QString settings = shell.wait_for_window("POS Connection Settings");
            QVERIFY(!settings.isEmpty());
            if (run == 0) {
                run_tool("xdotool", {"windowmove", settings, QString::number(moved_to.x()),
                                     QString::number(moved_to.y())});
                QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(settings).topLeft(), moved_to, 20000);
                moved_to = x11::frame_geometry(settings).topLeft();
                run_tool("wmctrl", {"-i", "-c", settings});
                QTRY_VERIFY_WITH_TIMEOUT(shell.find_window("POS Connection Settings").isEmpty(),
                                         20000);
                // Reopened in the same run.
                x11::key("ctrl+shift+c");
                settings = shell.wait_for_window("POS Connection Settings");
                QVERIFY(!settings.isEmpty());
            }
            // In the same run and after a restart: where it was, at its size.
            QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(settings).topLeft(), moved_to, 20000);
            QCOMPARE(x11::geometry(settings).size(), QSize(540, 600));
            quit(shell);
        }
        QCOMPARE(saved_entry(home, "settings").value("x").toInt(), moved_to.x());
    }

    // A till that ran in kiosk mode with a saved size as large as the screen: taken out of full
    // screen, its frame and title bar come back inside the screen, not its bottom off it.
    void window_leaving_kiosk_fits_the_screen() {
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>Till</title><p>Till");
        ShellHome home;
        home.write_config("{\"server_url\": \"" + server.url("").toUtf8() + "\", \"kiosk\": true}");
        const QRect screen(0, 0, 1920, 1080);
        home.write_file(home.geometry_file(),
                        "{\"main\": " + entry(screen.width(), screen.height(), 0, 0, false) + "}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"), 20000);
        QVERIFY2(x11::geometry(main).size() == screen.size(), "the display is the one expected");

        x11::key("F11");
        QTRY_VERIFY_WITH_TIMEOUT(!x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(x11::is_decorated(main), 20000);
        // Judged on one reading per look, since the frame passes through other places on its
        // way, and only once the window manager has put the frame back: before that the frame
        // reads as the window alone, which fits the screen whatever the shell does next.
        QRect frame;
        QVERIFY2(wait_until(
                     [&] {
                         const QRect inner = x11::geometry(main);
                         frame = x11::frame_geometry(main);
                         return frame.size() != inner.size() && screen.contains(frame);
                     },
                     20000),
                 qPrintable(QString("frame %1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        quit(shell);
    }
};

QTEST_GUILESS_MAIN(WindowStateTest)
#include "test_e2e_window_state.moc"
