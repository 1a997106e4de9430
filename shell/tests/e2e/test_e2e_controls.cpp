// The system-wide hot keys of the real binary, pressed (through XTEST) while another client has
// the focus, as the window manager sees their effect.

#include <QtTest>

#include "shell_harness.h"

using namespace varnelo::test;

namespace {

// EWMH keeps the two directions as separate states, so a window stretched only in height or only
// in width does not count as maximized.
bool maximized(const QString& w) {
    return x11::has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x11::has_state(w, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

}  // namespace

// Each test starts its own shell in a fresh home, hands the focus to the other client, and then
// judges a key press by window states, window ids and exit codes. QTEST_MAIN creates the
// application before this object, so the client member is built with one already running.
class ControlsTest : public QObject {
    Q_OBJECT

private:
    AnotherClient other_client_;

private Q_SLOTS:
    void f11_toggles_and_ctrl_shift_c_opens_one_settings_window() {
        ShellHome home;
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(maximized(main), 20000);

        other_client_.focus();
        x11::key("F11");
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"), 20000);
        QVERIFY(!x11::is_decorated(main));
        x11::key("F11");
        QTRY_VERIFY_WITH_TIMEOUT(!x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"), 20000);
        // Leaving fullscreen has to bring back the maximized state seen at the start, not some
        // smaller window.
        QTRY_VERIFY_WITH_TIMEOUT(maximized(main), 20000);
        QVERIFY(x11::is_decorated(main));

        // A modifier set that is not ours does nothing.
        x11::key("shift+F11");
        x11::key("ctrl+c");
        x11::key("ctrl+shift+alt+c");
        // Ctrl+Shift+C: the settings window, above the others.
        other_client_.focus();
        x11::key("ctrl+shift+c");
        const QString settings = shell.wait_for_window("POS Connection Settings", 30000);
        QVERIFY(!settings.isEmpty());
        QVERIFY(!x11::has_state(main, "_NET_WM_STATE_FULLSCREEN"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(settings, "_NET_WM_STATE_ABOVE"), 20000);
        QCOMPARE(x11::geometry(settings).size(), QSize(540, 600));
        // Both size hints equal the actual size, which leaves the window manager no range to
        // resize the window in.
        QCOMPARE(x11::size_hints(settings), qMakePair(QSize(540, 600), QSize(540, 600)));

        // Pressed again from another program: the same window, focused.
        other_client_.focus();
        x11::key("ctrl+shift+c");
        QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), settings, 20000);
        // With --all a window must match both the pid and the anchored title. The tool prints one
        // id per line, so a second settings window would make the count 2.
        const QString ids = run_tool(
            "xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(shell.pid()),
                        "--name", "^POS Connection Settings$"});
        QCOMPARE(ids.split('\n', Qt::SkipEmptyParts).size(), 1);

        // With NumLock on, the keys still work; Ctrl+Shift+Q ends the program with status 0.
        x11::key("Num_Lock");
        other_client_.focus();
        x11::key("ctrl+shift+q");
        const int status = shell.wait_for_exit();
        // NumLock is switched back before the status is compared, because a failing QCOMPARE
        // returns at once and would leave it on for whatever runs next on this display.
        x11::key("Num_Lock");
        QCOMPARE(status, 0);
    }

    void a_second_copy_leaves_the_keys_with_the_first() {
        ShellHome first_home;
        ShellHome second_home;
        // The first copy must have its window up before the second starts, since the test depends
        // on which of them came first.
        ShellProcess first(first_home);
        QVERIFY(first.start());
        QVERIFY(!first.wait_for_window("Varnelo").isEmpty());
        ShellProcess second(second_home);
        QVERIFY(second.start());
        const QString second_main = second.wait_for_window("Varnelo");
        QVERIFY2(!second_main.isEmpty(), "the second copy starts normally");

        other_client_.focus();
        x11::key("ctrl+shift+q");
        QCOMPARE(first.wait_for_exit(), 0);
        QVERIFY(second.running());
        // The second copy is closed through its window id, as the hot key has just ended the first
        // copy and left this one running.
        run_tool("wmctrl", {"-i", "-c", second_main});
        QVERIFY2(second.wait_for_exit() == 0, second.standard_error().right(3000).constData());
    }
};

QTEST_MAIN(ControlsTest)
#include "test_e2e_controls.moc"
