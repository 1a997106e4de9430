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

// The test display split into two monitors side by side for one test, the left one primary
// (it holds the display's output); whole again afterwards.
class TwoMonitors {
public:
    TwoMonitors() {
        int code = -1;
        run_tool("xrandr", {"--setmonitor", "LEFT", "960/254x1080/286+0+0", "screen"}, 20000,
                 &code);
        run_tool("xrandr", {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"}, 20000,
                 &code);
        ok_ = code == 0;
    }
    ~TwoMonitors() {
        run_tool("xrandr", {"--delmonitor", "RIGHT"});
        run_tool("xrandr", {"--delmonitor", "LEFT"});
    }
    bool ok() const { return ok_; }
    // The right-hand monitor unplugged while the shell runs, and plugged in again.
    void unplug_right() { run_tool("xrandr", {"--delmonitor", "RIGHT"}); }
    void plug_right() {
        run_tool("xrandr", {"--setmonitor", "RIGHT", "960/254x1080/286+960+0", "none"});
    }

private:
    bool ok_ = false;
};

// Another client's window that reserves a strip along the bottom of the display, as a panel or
// an on-screen keyboard does; the window manager takes it out of the work area.
class BottomPanel {
public:
    explicit BottomPanel(int height) {
        panel_.start("xmessage", {"-title", TITLE, "-geometry", "200x30+0+1040", "panel"});
        if (!panel_.waitForStarted()) {
            return;
        }
        QString window;
        if (!wait_until(
                [&] {
                    window = run_tool("xdotool", {"search", "--name", QString("^%1$").arg(TITLE)})
                                 .section('\n', 0, 0);
                    return !window.isEmpty();
                },
                20000)) {
            return;
        }
        int code = -1;
        run_tool("xprop",
                 {"-id", window, "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                  "_NET_WM_STRUT_PARTIAL", QString("0,0,0,%1,0,0,0,0,0,0,0,1919").arg(height)},
                 20000, &code);
        ok_ = code == 0;
    }
    ~BottomPanel() {
        panel_.kill();
        panel_.waitForFinished();
    }
    bool ok() const { return ok_; }

private:
    static constexpr const char* TITLE = "varnelo-test-panel";
    QProcess panel_;
    bool ok_ = false;
};

const QRect LEFT(0, 0, 960, 1080);
const QRect RIGHT(960, 0, 960, 1080);

// A windowed till on the right-hand monitor, with the page's customer display and the settings
// window there too (moved onto it by hand on an earlier day: the saved places say so).
void open_windows_on_the_right(TestHttpServer& server, ShellHome& home, ShellProcess& shell,
                               QString& main, QString& display, QString& settings) {
    QVERIFY(server.start());
    server.set_page("/",
                    "<!doctype html><title>Till</title><body><script>"
                    "addEventListener('keydown', e => { if (e.key === 'F4') {"
                    " e.preventDefault(); window.open('/display', 'display'); } });"
                    "</script><p>Till");
    server.set_page("/display", "<!doctype html><title>Display</title><p>Display");
    home.write_config("{\"server_url\": \"" + server.url("").toUtf8() + "\", \"kiosk\": false}");
    home.write_file(home.geometry_file(),
                    "{\"main\": " + entry(900, 600, 1000, 100, false) +
                        ", \"popup:display\": " + entry(600, 400, 1250, 450, false) + "}");
    QVERIFY(shell.start());
    main = shell.wait_for_window("Varnelo");
    QVERIFY(!main.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(main).topLeft(), QPoint(1000, 100), 20000);

    x11::activate(main);
    QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), main, 20000);
    // Pressed again until the page, which may still be loading, has opened it.
    QVERIFY(wait_until(
        [&] {
            display = shell.find_window("Display");
            if (display.isEmpty() && x11::active_window() == main) {
                x11::key("F4");
            }
            return !display.isEmpty();
        },
        30000));
    QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(display).topLeft(), QPoint(1250, 450), 20000);
    x11::key("ctrl+shift+c");
    settings = shell.wait_for_window("POS Connection Settings");
    QVERIFY(!settings.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(RIGHT.contains(x11::frame_geometry(settings)), 20000);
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

    // A saved size from a larger screen (or a damaged file) is brought down to the screen: the
    // whole frame is on it, the lower part of the POS page included, and the shell is running.
    void saved_size_larger_than_the_screen_fits_it_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("from a larger screen")
            << QByteArray("{\"main\": " + entry(2600, 1500, 100, 50, false) + "}");
        QTest::newRow("rectangle of a full screen, saved in windowed mode")
            << QByteArray("{\"main\": " + entry(1920, 1080, 0, 0, false) + "}");
        QTest::newRow("damaged size")
            << QByteArray("{\"main\": " + entry(100000, 100000, 100, 100, false) + "}");
        QTest::newRow("title bar above the screen, a lower corner on it")
            << QByteArray("{\"main\": " + entry(1000, 700, 100, -650, false) + "}");
    }
    void saved_size_larger_than_the_screen_fits_it() {
        QFETCH(QByteArray, file);
        const QRect screen(0, 0, 1920, 1080);
        ShellHome home;
        home.write_file(home.geometry_file(), file);
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY2(!main.isEmpty(), shell.standard_error().constData());
        QRect frame;
        QVERIFY2(wait_until(
                     [&] {
                         frame = x11::frame_geometry(main);
                         return frame.size() != x11::geometry(main).size() &&
                                screen.contains(frame);
                     },
                     20000),
                 qPrintable(QString("frame %1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        QVERIFY(shell.running());
        quit(shell);
    }

    // Maximized with its earlier place on a screen that is gone (the customer display it was
    // on was unplugged while it ran): taken out of the maximized state, it comes back on a
    // screen that is there.
    void maximized_window_leaves_maximized_state_onto_a_screen() {
        ShellHome home;
        QByteArray file = "{\"main\": " + entry(1000, 700, 0, 0, true) + "}";
        file.replace("\"prev_x\": 0, \"prev_y\": 0", "\"prev_x\": 2500, \"prev_y\": 100");
        home.write_file(home.geometry_file(), file);
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        run_tool("wmctrl", {"-i", "-r", main, "-b", "remove,maximized_vert,maximized_horz"});
        QTRY_VERIFY_WITH_TIMEOUT(!x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QRect(0, 0, 1920, 1080).contains(x11::frame_geometry(main)),
                                 20000);
        quit(shell);
    }

    // In kiosk mode the settings window stays above the fullscreen till when the till is
    // tapped: there is no taskbar to find it again.
    void settings_window_stays_above_the_kiosk_window() {
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>Till</title><p>Till");
        ShellHome home;
        home.write_config("{\"server_url\": \"" + server.url("").toUtf8() + "\", \"kiosk\": true}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"), 20000);
        x11::key("ctrl+shift+c");
        const QString settings = shell.wait_for_window("POS Connection Settings");
        QVERIFY(!settings.isEmpty());
        // The cashier taps the till, away from the settings window.
        run_tool("xdotool", {"mousemove", "100", "1000", "click", "1"});
        QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), main, 20000);
        const auto stacking = [] {
            return run_tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
        };
        const auto hex = [](const QString& id) {
            return "0x" + QString::number(id.toULongLong(), 16);
        };
        QTRY_VERIFY_WITH_TIMEOUT(stacking().indexOf(hex(settings)) > stacking().indexOf(hex(main)),
                                 20000);
        quit(shell);
    }

    // The kiosk till on the right-hand monitor (the primary one is on the left): the settings
    // window and a popup the page opens come up on the till's monitor, where the cashier is.
    void windows_of_the_till_come_up_on_its_screen() {
        TwoMonitors monitors;
        if (!monitors.ok()) {
            QSKIP("the display cannot be split into monitors (xrandr 1.5 needed)");
        }
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/",
                        "<!doctype html><title>Till</title><body><script>"
                        "addEventListener('keydown', e => { if (e.key === 'F4') {"
                        " e.preventDefault(); window.open('/report', 'report'); } });"
                        "</script><p>Till");
        server.set_page("/report", "<!doctype html><title>Report</title><p>Report");
        ShellHome home;
        home.write_config("{\"server_url\": \"" + server.url("").toUtf8() + "\", \"kiosk\": true}");
        home.write_file(home.geometry_file(),
                        "{\"main\": " + entry(960, 1080, 960, 0, false) + "}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(main), QRect(960, 0, 960, 1080), 20000);
        const QRect right(960, 0, 960, 1080);

        x11::key("ctrl+shift+c");
        const QString settings = shell.wait_for_window("POS Connection Settings");
        QVERIFY(!settings.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(right.contains(x11::frame_geometry(settings).center()), 20000);
        run_tool("wmctrl", {"-i", "-c", settings});
        QTRY_VERIFY_WITH_TIMEOUT(shell.find_window("POS Connection Settings").isEmpty(), 20000);

        x11::activate(main);
        QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), main, 20000);
        // Pressed again until the page, which may still be loading, has opened it.
        QString report;
        QVERIFY(wait_until(
            [&] {
                report = shell.find_window("Report");
                if (report.isEmpty() && x11::active_window() == main) {
                    x11::key("F4");
                }
                return !report.isEmpty();
            },
            30000));
        QTRY_VERIFY_WITH_TIMEOUT(right.contains(x11::frame_geometry(report).center()), 20000);
        quit(shell);
    }

    // The customer display's monitor is unplugged while the till runs: the till's window, the
    // settings window and the page's customer display, all on it, come onto the monitor that is
    // left, whole, not as a strip at its edge.
    void windows_of_a_monitor_that_goes_come_onto_the_one_left() {
        TwoMonitors monitors;
        if (!monitors.ok()) {
            QSKIP("the display cannot be split into monitors (xrandr 1.5 needed)");
        }
        TestHttpServer server;
        ShellHome home;
        ShellProcess shell(home);
        QString main, display, settings;
        open_windows_on_the_right(server, home, shell, main, display, settings);
        if (QTest::currentTestFailed()) {
            return;
        }

        monitors.unplug_right();
        for (const QString& window : {main, display, settings}) {
            QTRY_VERIFY_WITH_TIMEOUT(LEFT.contains(x11::frame_geometry(window)), 20000);
        }
        QVERIFY(shell.running());
        quit(shell);
    }

    // The monitor comes back (a cable knocked out for a moment): the customer display and the
    // till go back onto it, where they were, and that is what the next start gets; a window the
    // cashier moved meanwhile stays where it was put.
    void windows_go_back_to_a_monitor_that_comes_back() {
        TwoMonitors monitors;
        if (!monitors.ok()) {
            QSKIP("the display cannot be split into monitors (xrandr 1.5 needed)");
        }
        TestHttpServer server;
        ShellHome home;
        ShellProcess shell(home);
        QString main, display, settings;
        open_windows_on_the_right(server, home, shell, main, display, settings);
        if (QTest::currentTestFailed()) {
            return;
        }

        monitors.unplug_right();
        for (const QString& window : {main, display, settings}) {
            QTRY_VERIFY_WITH_TIMEOUT(LEFT.contains(x11::frame_geometry(window)), 20000);
        }
        run_tool("xdotool", {"windowmove", settings, "100", "100"});
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(settings).topLeft(), QPoint(100, 100), 20000);
        const QPoint settings_moved_to = x11::frame_geometry(settings).topLeft();

        monitors.plug_right();
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(main).topLeft(), QPoint(1000, 100), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(display).topLeft(), QPoint(1250, 450), 20000);
        QCOMPARE(x11::frame_geometry(settings).topLeft(), settings_moved_to);
        quit(shell);
        QCOMPARE(saved_entry(home, "popup:display").value("x").toInt(), 1250);
        QCOMPARE(saved_entry(home, "main").value("x").toInt(), 1000);
    }

    // The customer display is switched off (and its monitor gone) before the till is shut
    // down: the windows that were on it are remembered there, not where they were put meanwhile,
    // and come up there again the next day.
    void windows_away_from_their_monitor_at_exit_reopen_on_it() {
        TwoMonitors monitors;
        if (!monitors.ok()) {
            QSKIP("the display cannot be split into monitors (xrandr 1.5 needed)");
        }
        TestHttpServer server;
        ShellHome home;
        {
            ShellProcess shell(home);
            QString main, display, settings;
            open_windows_on_the_right(server, home, shell, main, display, settings);
            if (QTest::currentTestFailed()) {
                return;
            }
            monitors.unplug_right();
            for (const QString& window : {main, display}) {
                QTRY_VERIFY_WITH_TIMEOUT(LEFT.contains(x11::frame_geometry(window)), 20000);
            }
            quit(shell);
        }
        QCOMPARE(saved_entry(home, "main").value("x").toInt(), 1000);
        QCOMPARE(saved_entry(home, "popup:display").value("x").toInt(), 1250);

        monitors.plug_right();
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(main).topLeft(), QPoint(1000, 100), 20000);
        x11::activate(main);
        QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), main, 20000);
        QString display;
        QVERIFY(wait_until(
            [&] {
                display = shell.find_window("Display");
                if (display.isEmpty() && x11::active_window() == main) {
                    x11::key("F4");
                }
                return !display.isEmpty();
            },
            30000));
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(display).topLeft(), QPoint(1250, 450), 20000);
        quit(shell);
    }

    // Maximized on the monitor that is unplugged: the window manager maximizes it on the one
    // left, and when the cashier restores it, it comes back there, not onto the gone monitor.
    void maximized_window_of_a_monitor_that_goes_is_restored_onto_the_one_left() {
        TwoMonitors monitors;
        if (!monitors.ok()) {
            QSKIP("the display cannot be split into monitors (xrandr 1.5 needed)");
        }
        ShellHome home;
        QByteArray file = "{\"main\": " + entry(900, 600, 960, 0, true) + "}";
        file.replace("\"prev_x\": 960, \"prev_y\": 0", "\"prev_x\": 1000, \"prev_y\": 100");
        home.write_file(home.geometry_file(), file);
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(main).left(), 960, 20000);

        monitors.unplug_right();
        QTRY_VERIFY_WITH_TIMEOUT(LEFT.contains(x11::frame_geometry(main)), 20000);
        QVERIFY(x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"));
        run_tool("wmctrl", {"-i", "-r", main, "-b", "remove,maximized_vert,maximized_horz"});
        QTRY_VERIFY_WITH_TIMEOUT(!x11::has_state(main, "_NET_WM_STATE_MAXIMIZED_VERT"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(x11::geometry(main).size() == QSize(900, 600) &&
                                     LEFT.contains(x11::frame_geometry(main)),
                                 20000);
        quit(shell);
    }

    // A panel that appears along the bottom of the screen while the till runs (an on-screen
    // keyboard, a taskbar started late) does not cover the bottom of the till's window, where
    // a POS page keeps its buttons, nor that of the settings window.
    void windows_keep_clear_of_a_panel_that_appears() {
        ShellHome home;
        home.write_file(home.geometry_file(),
                        "{\"main\": " + entry(1000, 600, 100, 400, false) + "}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(main).topLeft(), QPoint(100, 400), 20000);
        x11::key("ctrl+shift+c");
        const QString settings = shell.wait_for_window("POS Connection Settings");
        QVERIFY(!settings.isEmpty());

        BottomPanel panel(250);
        QVERIFY(panel.ok());
        const QRect work_area(0, 0, 1920, 1080 - 250);
        QTRY_VERIFY_WITH_TIMEOUT(work_area.contains(x11::frame_geometry(main)), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(work_area.contains(x11::frame_geometry(settings)), 20000);
        QCOMPARE(x11::geometry(main).size(), QSize(1000, 600));
        quit(shell);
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
