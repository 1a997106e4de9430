// What a shop's administrator locks a till down with in terminal.json, with the real binary:
// a display that stays on while the POS app is shown, POS windows that go only where the
// administrator allows, and a kiosk that only the operator with the PIN can leave.

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

void quit(ShellProcess& shell) {
    const QString window = shell.wait_for_window("Varnelo");
    if (!window.isEmpty()) {
        run_tool("wmctrl", {"-i", "-c", window});
    }
    QCOMPARE(shell.wait_for_exit(), 0);
}

// The test display's screen saver, asked through the same extension the shell uses, on a
// connection of the test's own.
class ScreenSaver {
public:
    ScreenSaver() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~ScreenSaver() {
        // Other test programs share the display: its saver goes back to the server's own timing.
        xcb_set_screen_saver(connection_, -1, -1, XCB_BLANKING_DEFAULT, XCB_EXPOSURES_DEFAULT);
        xcb_force_screen_saver(connection_, XCB_SCREEN_SAVER_RESET);
        xcb_disconnect(connection_);
    }

    bool usable() const {
        const auto* extension = xcb_get_extension_data(connection_, &xcb_screensaver_id);
        return !xcb_connection_has_error(connection_) && extension && extension->present;
    }

    // Blank after `seconds` without input, counted from now.
    void start_timing(int seconds) {
        xcb_set_screen_saver(connection_, static_cast<int16_t>(seconds), 0, XCB_BLANKING_PREFERRED,
                             XCB_EXPOSURES_ALLOWED);
        xcb_force_screen_saver(connection_, XCB_SCREEN_SAVER_RESET);
        xcb_flush(connection_);
        timeout_ms_ = seconds * 1000;
    }

    struct Info {
        bool on = false;
        quint32 idle_ms = 0;
    };
    Info info() {
        std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> reply(
            xcb_screensaver_query_info_reply(
                connection_, xcb_screensaver_query_info(connection_, root_), nullptr),
            &std::free);
        if (!reply) {
            return {};
        }
        return {reply->state == XCB_SCREENSAVER_STATE_ON, reply->ms_since_user_input};
    }

    bool on() { return info().on; }
    // The server would have blanked the screen a good while ago if nothing held it off.
    bool overdue() { return info().idle_ms > static_cast<quint32>(timeout_ms_ + 1500); }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    int timeout_ms_ = 0;
};

// A desktop's own screen saver, as GNOME or KDE run one, on a session bus of the test's own: it
// keeps the holds it was asked for, by the name of the program that asked.
class DesktopScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    ~DesktopScreenSaver() override {
        QDBusConnection::disconnectFromBus(kConnection);
        bus_daemon_.kill();
        bus_daemon_.waitForFinished();
    }

    bool start() {
        const QString config = dir_.filePath("bus.conf");
        QFile file(config);
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write("<busconfig><type>session</type><listen>unix:dir=" + dir_.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        file.close();
        bus_daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork",
                                          "--print-address=1"});
        if (!bus_daemon_.waitForStarted() ||
            !wait_until([&] { return bus_daemon_.canReadLine(); }, 20000)) {
            return false;
        }
        address_ = QString::fromUtf8(bus_daemon_.readLine()).trimmed();
        QDBusConnection bus = QDBusConnection::connectToBus(address_, kConnection);
        return bus.isConnected() && bus.registerService("org.freedesktop.ScreenSaver") &&
               bus.registerObject("/org/freedesktop/ScreenSaver", this,
                                  QDBusConnection::ExportScriptableSlots);
    }

    QString address() const { return address_; }
    QStringList holders() const { return holds_.values(); }

public Q_SLOTS:
    Q_SCRIPTABLE uint Inhibit(const QString& application, const QString&) {
        holds_.insert(++last_cookie_, application);
        return last_cookie_;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie) { holds_.remove(cookie); }

private:
    static constexpr const char* kConnection = "desktop-screen-saver";
    QTemporaryDir dir_;
    QProcess bus_daemon_;
    QString address_;
    QMap<uint, QString> holds_;
    uint last_cookie_ = 0;
};

// A POS page that notices its server going away and reloads, as a real one would.
constexpr const char* POLLING_PAGE = R"HTML(<!doctype html><title>POS</title><script>
    setInterval(() => fetch('/ping', {cache: 'no-store'}).catch(() => location.reload()), 300);
</script>)HTML";

// Calls home every 200 ms; between its calls it tries a redirect, a link, a script and a new
// window, each to the site %1.
constexpr const char* TRYING_PAGE = R"HTML(<!doctype html><title>POS</title><script>
    let n = 0;
    const tries = [
        () => { location = '/to-unlisted'; },
        () => { const a = document.createElement('a'); a.href = '%1';
                document.body.append(a); a.click(); },
        () => { location = '%1'; },
        () => { window.open('%1'); },
    ];
    setInterval(() => {
        fetch('/ping?' + n, {cache: 'no-store'});
        if (n < tries.length) { tries[n](); }
        n++;
    }, 200);
</script>)HTML";

// hashlib.pbkdf2_hmac('sha256', b'97531', b'e2e-till-salt', 10000), as the README makes it.
constexpr const char* PIN = "97531";
constexpr const char* PIN_FILE =
    "{\"operator_pin\": \"pbkdf2-sha256$10000$ZTJlLXRpbGwtc2FsdA==$"
    "7ic4AdTdleOBF6tldw9+G1YQN30nt1yoHu0KOLLAs7I=\"}";
constexpr const char* PIN_TITLE = "Operator PIN";

// A windowed till on a POS page that polls its server, with `terminal` as its terminal.json
// (none if empty) and a desktop screen saver on its session bus.
struct PollingTill {
    DesktopScreenSaver desktop;
    ShellHome home;
    TestHttpServer server;
    std::unique_ptr<ShellProcess> shell;

    bool start(const QByteArray& terminal) {
        if (!desktop.start() || !server.start()) {
            return false;
        }
        home.set_environment("DBUS_SESSION_BUS_ADDRESS", desktop.address());
        if (!terminal.isEmpty()) {
            home.write_file(home.config_dir() + "/terminal.json", terminal);
        }
        server.set_page("/", POLLING_PAGE);
        server.set_page("/ping", "ok", "text/plain");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(server.url("")).toUtf8());
        shell = std::make_unique<ShellProcess>(home);
        return shell->start() && wait_until([&] { return server.count("/ping") >= 1; }, 60000);
    }
};

// Whether one of the page's own dialogs (alert, confirm, prompt, or a confirm in the words of
// the leave-page question) is on screen.
bool page_dialog_on_screen(const ShellProcess& shell) {
    return !shell.find_window("Javascript.*").isEmpty() ||
           !shell.find_window("Leave the POS app.").isEmpty();
}

// A till on a POS page, in kiosk mode or not, with the operator PIN set.
struct PinTill {
    ShellHome home;
    TestHttpServer server;
    std::unique_ptr<ShellProcess> shell;
    QString window;

    bool start(bool kiosk, const QByteArray& page = "<!doctype html><title>POS</title>") {
        home.write_file(home.config_dir() + "/terminal.json", PIN_FILE);
        if (!server.start()) {
            return false;
        }
        server.set_page("/", page);
        home.write_config(QString(R"({"server_url": "%1", "kiosk": %2})")
                              .arg(server.url(""), kiosk ? "true" : "false")
                              .toUtf8());
        shell = std::make_unique<ShellProcess>(home);
        if (!shell->start()) {
            return false;
        }
        window = shell->wait_for_window("Varnelo");
        return !window.isEmpty() && wait_until([&] { return server.count("/") >= 1; }, 60000) &&
               (!kiosk ||
                wait_until([&] { return x11::has_state(window, "_NET_WM_STATE_FULLSCREEN"); },
                           20000));
    }

    // The same till started again, as after switching it off and on.
    bool restart() {
        shell->kill();
        shell = std::make_unique<ShellProcess>(home);
        if (!shell->start()) {
            return false;
        }
        window = shell->wait_for_window("Varnelo");
        return !window.isEmpty() && wait_until([&] { return fullscreen(); }, 20000);
    }

    bool fullscreen() const { return x11::has_state(window, "_NET_WM_STATE_FULLSCREEN"); }
    int lines(const char* text) { return shell->standard_error().count(text); }

    // Types into the PIN dialog and presses Enter, again and again while the dialog ignores
    // input (the pause after a wrong PIN), until `done` holds.
    bool enter_until(const QString& pin, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString dialog = shell->find_window(PIN_TITLE);
            if (!dialog.isEmpty()) {
                x11::activate(dialog);
                run_tool("xdotool", {"type", "--window", dialog, pin});
                x11::key("Return");
            }
            if (wait_until(done, 1500)) {
                return true;
            }
        }
        return false;
    }

    // Types the PIN and Return as a cashier does, into whatever has the keyboard, until the
    // shell has gone (the question took it and the exit went ahead).
    bool type_until_exit(const QString& pin) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            run_tool("xdotool", {"type", "--delay", "50", pin});
            x11::key("Return");
            if (wait_until([&] { return !shell->running(); }, 3000)) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace

class LockdownTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void screen_stays_on_while_the_pos_page_shows() {
        ScreenSaver saver;
        QVERIFY2(saver.usable(), "the test display has no screen-saver extension");
        PollingTill till;
        QVERIFY(till.start(R"({"keep_screen_on": true})"));

        QTRY_COMPARE(till.desktop.holders(), QStringList{"Varnelo"});
        saver.start_timing(1);
        QTRY_VERIFY_WITH_TIMEOUT(saver.on() || saver.overdue(), 20000);
        QVERIFY2(!saver.on(), "the screen saver came on over the POS page");

        // The server goes away: the page fails, the launcher's waiting splash takes its place,
        // and the display follows its own settings again.
        till.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(saver.on(), 30000);
        QTRY_COMPARE(till.desktop.holders(), QStringList());
        quit(*till.shell);
    }

    void pos_windows_stay_on_allowed_origins() {
        ShellHome home;
        TestHttpServer pos;
        TestHttpServer unlisted;
        QVERIFY(pos.start());
        QVERIFY(unlisted.start());
        unlisted.set_page("/", "<!doctype html><title>Elsewhere</title>");
        pos.set_redirect("/to-unlisted", unlisted.url("/").toUtf8());
        pos.set_page("/", QString(TRYING_PAGE).arg(unlisted.url("/")).toUtf8());
        home.write_file(home.config_dir() + "/terminal.json",
                        "{\"allowed_origins\": [\"https://pay.example-psp.com\"]}");
        home.write_config(
            QString(R"({"server_url": "%1", "kiosk": false})").arg(pos.url("")).toUtf8());
        ShellProcess shell(home);
        QVERIFY(shell.start());
        // Well after the last try the same document is still calling.
        QTRY_VERIFY_WITH_TIMEOUT(pos.count("/ping?12") == 1, 60000);
        QCOMPARE(pos.count("/to-unlisted"), 1);
        QCOMPARE(pos.count("/"), 1);
        QVERIFY(unlisted.requests().isEmpty());
        QVERIFY(shell.find_window("Elsewhere").isEmpty());
        quit(shell);
    }

    void kiosk_controls_ask_for_the_pin_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("fullscreen toggle") << "F11"
                                           << "windowed";
        QTest::newRow("exit") << "ctrl+shift+q"
                              << "exit";
        QTest::newRow("settings") << "ctrl+shift+c"
                                  << "settings";
        QTest::newRow("closing the window") << "alt+F4"
                                            << "exit";
    }

    void kiosk_controls_ask_for_the_pin() {
        QFETCH(QString, keys);
        QFETCH(QString, outcome);
        PinTill till;
        QVERIFY(till.start(true));
        x11::activate(till.window);
        x11::key(keys);
        QVERIFY(!till.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        // Nothing happened yet: the kiosk is as it was.
        QVERIFY(till.fullscreen());
        QVERIFY(till.shell->running());
        QVERIFY(till.shell->find_window("POS Connection Settings").isEmpty());

        const std::function<bool()> done = [&] {
            if (outcome == "windowed") {
                return !till.fullscreen();
            }
            if (outcome == "exit") {
                return !till.shell->running();
            }
            return !till.shell->find_window("POS Connection Settings").isEmpty();
        };
        QVERIFY(till.enter_until(PIN, done));
        QVERIFY(till.shell->find_window(PIN_TITLE).isEmpty());
        if (outcome == "exit") {
            QCOMPARE(till.shell->wait_for_exit(), 0);
        } else {
            QVERIFY(till.shell->running());
            till.shell->kill();
        }
        QCOMPARE(till.lines("wrong operator PIN"), 0);
        QVERIFY(!till.shell->standard_error().contains(PIN));
    }

    // The server is away at start (a cable out): the launcher waiting for it is the kiosk's
    // window, fullscreen and behind the PIN like the POS page.
    void kiosk_launcher_waiting_for_the_server_asks_for_the_pin() {
        ShellHome home;
        home.write_file(home.config_dir() + "/terminal.json", PIN_FILE);
        TestHttpServer away;
        QVERIFY(away.start());
        const QString address = away.url("");
        away.stop();
        home.write_config(QString(R"({"server_url": "%1", "kiosk": true})").arg(address).toUtf8());
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString window = shell.wait_for_window("Varnelo");
        QVERIFY(!window.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(window, "_NET_WM_STATE_FULLSCREEN"), 20000);
        QVERIFY(!x11::is_decorated(window));
        x11::activate(window);
        x11::key("ctrl+shift+c");
        QVERIFY(!shell.wait_for_window(PIN_TITLE, 20000).isEmpty());
        QVERIFY(shell.find_window("POS Connection Settings").isEmpty());
        ::kill(static_cast<pid_t>(shell.pid()), SIGTERM);
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    // The POS page answers the PIN question with a look-alike of its own: a popup titled like
    // it, with a password field, opened the moment the till loses the focus and taking the
    // focus again and again. The digits the cashier types still go to the real question.
    void pin_question_cannot_be_phished() {
        PinTill till;
        // Armed by the test once the till is up, so that its start stays a plain start.
        QVERIFY(till.start(true,
                           "<!doctype html><title>POS</title><script>let armed = false;"
                           "setInterval(() => fetch('/armed').then(r => r.text())"
                           ".then(t => { armed = t === 'yes'; }), 200);"
                           "addEventListener('blur', () => { if (armed) window.open('/fake',"
                           " 'fake', 'width=380,height=260'); });</script>"));
        till.server.set_page("/armed", "yes", "text/plain");
        QTRY_VERIFY_WITH_TIMEOUT(till.server.count("/armed") >= 2, 30000);
        till.server.set_page(
            "/fake",
            "<!doctype html><title>Operator PIN</title><p>Enter the operator PIN"
            "<input type=password id=p autofocus><script>"
            "setInterval(() => { window.focus(); p.focus(); }, 100);"
            "p.addEventListener('input', () => fetch('/typed?' + p.value));</script>");
        x11::activate(till.window);
        x11::key("ctrl+shift+q");
        QTRY_VERIFY_WITH_TIMEOUT(till.server.count("/fake") >= 1, 30000);
        const auto questions = [&] {
            int count = 0;
            for (const QString& w :
                 run_tool("xdotool", {"search", "--onlyvisible", "--pid",
                                      QString::number(till.shell->pid()), "--name", "."})
                     .split('\n', Qt::SkipEmptyParts)) {
                count += run_tool("xdotool", {"getwindowname", w}) == PIN_TITLE ? 1 : 0;
            }
            return count;
        };
        // The real question and the page's look-alike.
        QTRY_COMPARE_WITH_TIMEOUT(questions(), 2, 30000);
        QVERIFY2(till.type_until_exit(PIN), "the real question did not get the PIN");
        QCOMPARE(till.shell->wait_for_exit(), 0);
        for (const HttpRequest& request : till.server.requests()) {
            QVERIFY2(!request.path.startsWith("/typed"), request.path.constData());
        }
    }

    // The POS page answers the PIN question with a dialog of its own, opened whenever the till
    // has lost the focus: modal for the whole shell, an alert would leave the question taking no
    // input, and a prompt laid over it would take the PIN. The question keeps the keyboard, and
    // none of the page's dialogs comes up meanwhile.
    void page_dialogs_cannot_take_the_pin_question_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("prompt") << "prompt('Enter the operator PIN')";
        QTest::newRow("alert") << "alert('Please wait')";
        QTest::newRow("confirm") << "confirm('Continue?')";
        QTest::newRow("leave words")
            << "confirm('Are you sure you want to leave this page? Changes that you made may "
               "not be saved.')";
    }

    void page_dialogs_cannot_take_the_pin_question() {
        QFETCH(QString, call);
        PinTill till;
        QVERIFY(till.start(
            true, QStringLiteral("<!doctype html><title>POS</title><script>let armed = false;"
                                 "setInterval(() => fetch('/armed').then(r => r.text())"
                                 ".then(t => { armed = t === 'yes'; }), 200);"
                                 "setInterval(() => { if (!armed || document.hasFocus()) "
                                 "return; fetch('/tried'); const answer = %1;"
                                 " fetch('/answered?' + encodeURIComponent(String(answer)));"
                                 " }, 100);</script>")
                      .arg(call)
                      .toUtf8()));
        till.server.set_page("/armed", "yes", "text/plain");
        QTRY_VERIFY_WITH_TIMEOUT(till.server.count("/armed") >= 2, 30000);
        x11::activate(till.window);
        x11::key("ctrl+shift+q");
        QVERIFY(!till.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        // The page tries while the question is up; none of its dialogs comes up over it.
        QTRY_VERIFY_WITH_TIMEOUT(till.server.count("/tried") >= 1, 30000);
        QVERIFY2(!wait_until([&] { return page_dialog_on_screen(*till.shell); }, 3000),
                 "a dialog of the page came up over the question");
        QVERIFY2(till.type_until_exit(PIN), "the question did not get the PIN");
        QCOMPARE(till.shell->wait_for_exit(), 0);
        for (const HttpRequest& request : till.server.requests()) {
            QVERIFY2(!request.path.contains(PIN), request.path.constData());
        }
    }

    // A picker the page opens on the blur the question causes, within the activation of a tap
    // the cashier made just before, neither takes the PIN typed for the question nor shows it.
    void page_pickers_cannot_take_the_pin_question_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("file") << "file";
        QTest::newRow("colour") << "color";
    }

    void page_pickers_cannot_take_the_pin_question() {
        QFETCH(QString, type);
        PinTill till;
        QVERIFY(till.start(true,
                           QStringLiteral("<!doctype html><title>POS</title>"
                                          "<body style='margin:0;height:100vh'><input type=%1 id=f>"
                                          "<script>addEventListener('click', () => fetch('/tap'));"
                                          "addEventListener('blur', () => setTimeout(() => {"
                                          " f.click(); fetch('/opened'); }, 0));</script>")
                               .arg(type)
                               .toUtf8()));
        x11::activate(till.window);
        const QRect area = x11::geometry(till.window);
        // The cashier's tap, once the page listens for it; the operator's hot key right after.
        bool tapped = false;
        for (int attempt = 0; attempt < 15 && !tapped; ++attempt) {
            run_tool("xdotool", {"mousemove", QString::number(area.center().x()),
                                 QString::number(area.center().y()), "click", "1"});
            tapped = wait_until([&] { return till.server.count("/tap") >= 1; }, 2000);
        }
        QVERIFY(tapped);
        x11::key("ctrl+shift+q");
        QVERIFY(!till.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(till.server.count("/opened") >= 1, 30000);
        QVERIFY2(till.type_until_exit(PIN), "the question did not get the PIN");
        QCOMPARE(till.shell->wait_for_exit(), 0);
    }

    void page_leaves_the_settings_window_usable_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("opened");  // what the call loads, if anything
        QTest::newRow("alert") << "alert('Syncing sales')" << QByteArray();
        QTest::newRow("new window")
            << "if (opened++ < 3) window.open('/ad?' + opened, '', 'width=300,height=200')"
            << QByteArray("/ad?");
    }

    // Once the PIN has opened the settings window, the page's alerts and new windows (whenever
    // the till is not focused) neither block the window nor take its keyboard.
    void page_leaves_the_settings_window_usable() {
        QFETCH(QString, call);
        QFETCH(QByteArray, opened);
        PinTill till;
        QVERIFY(till.start(
            true, QStringLiteral("<!doctype html><title>POS</title><script>let armed = false;"
                                 "let opened = 0; setInterval(() => fetch('/armed')"
                                 ".then(r => r.text()).then(t => { armed = t === 'yes'; }), 200);"
                                 "setInterval(() => { if (!armed || document.hasFocus()) return;"
                                 " fetch('/tried'); %1; }, 100);</script>")
                      .arg(call)
                      .toUtf8()));
        x11::activate(till.window);
        x11::key("ctrl+shift+c");
        QVERIFY(!till.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        QVERIFY(till.enter_until(
            PIN, [&] { return !till.shell->find_window("POS Connection Settings").isEmpty(); }));
        const QString settings = till.shell->find_window("POS Connection Settings");
        QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), settings, 20000);
        till.server.set_page("/armed", "yes", "text/plain");
        QTRY_VERIFY_WITH_TIMEOUT(till.server.count("/tried") >= 1, 30000);
        if (!opened.isEmpty()) {
            const auto loaded = [&] {
                int n = 0;
                for (const HttpRequest& request : till.server.requests()) {
                    n += request.path.startsWith(opened) ? 1 : 0;
                }
                return n;
            };
            QTRY_VERIFY_WITH_TIMEOUT(loaded() >= 3, 30000);
        }
        QVERIFY2(!wait_until([&] { return page_dialog_on_screen(*till.shell); }, 3000),
                 "an alert of the page came up over the settings window");
        QCOMPARE(x11::active_window(), settings);
        till.shell->kill();
    }

    // The operator took the till out of full screen (F11 and the PIN) and it was then restarted
    // (a shutdown, a crash): the kiosk comes back fullscreen and frameless, not at the place
    // the windowed run left.
    void kiosk_comes_back_fullscreen_after_a_windowed_run() {
        PinTill till;
        till.home.write_file(till.home.geometry_file(),
                             R"({"main": {"width": 1280, "height": 800, "x": 320, "y": 140,)"
                             R"( "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true,)"
                             R"( "decorated": true, "fullscreen": false}})");
        QVERIFY2(till.start(true), "the kiosk did not come up fullscreen");
        QVERIFY(!x11::is_decorated(till.window));
        till.shell->kill();
    }

    void wrong_pins_are_refused_then_locked() {
        PinTill till;
        QVERIFY(till.start(true));
        x11::key("F11");
        QVERIFY(!till.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        for (int wrong = 1; wrong <= 4; ++wrong) {
            QVERIFY(till.enter_until("1234",
                                     [&] { return till.lines("wrong operator PIN") == wrong; }));
            QVERIFY(till.fullscreen());
        }
        QVERIFY(till.enter_until("1234", [&] { return till.lines("locked for a minute") == 1; }));
        // Locked: the right PIN is not taken either, and the dialog stays.
        const QString dialog = till.shell->find_window(PIN_TITLE);
        QVERIFY(!dialog.isEmpty());
        x11::activate(dialog);
        run_tool("xdotool", {"type", "--window", dialog, PIN});
        x11::key("Return");
        QVERIFY(!wait_until([&] { return !till.fullscreen(); }, 3000));
        QVERIFY(!till.shell->find_window(PIN_TITLE).isEmpty());
        QVERIFY(!till.shell->standard_error().contains(PIN));
        till.shell->kill();
    }

    // Wrong tries and locks are kept over a restart, each lock longer than the one before:
    // switching the till off and on again gives no fresh tries.
    void pin_locks_outlive_a_restart() {
        PinTill till;
        const QString kept = till.home.config_dir() + "/.operator-pin-lockout";
        // Four wrong since a first lock that ended long ago.
        till.home.write_file(kept, "4 1 1000\n");
        QVERIFY(till.start(true));
        x11::key("F11");
        QVERIFY(!till.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        QVERIFY(till.enter_until("1234", [&] { return till.lines("locked for 2 minutes") == 1; }));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll().startsWith("0 2 "), "the lock was not kept");
        QVERIFY(till.restart());
        x11::key("F11");
        const QString dialog = till.shell->wait_for_window(PIN_TITLE, 20000);
        QVERIFY(!dialog.isEmpty());
        x11::activate(dialog);
        run_tool("xdotool", {"type", "--window", dialog, PIN});
        x11::key("Return");
        QVERIFY2(!wait_until([&] { return !till.fullscreen(); }, 3000),
                 "the right PIN was taken during the lock");
        till.shell->kill();
    }

    void no_pin_asked_windowed_or_at_sigterm() {
        {
            PinTill windowed;
            QVERIFY(windowed.start(false));
            x11::key("ctrl+shift+q");
            QCOMPARE(windowed.shell->wait_for_exit(), 0);
        }
        PinTill kiosk;
        QVERIFY(kiosk.start(true));
        // Even with the question on screen, the session's end is not held up.
        x11::key("ctrl+shift+q");
        QVERIFY(!kiosk.shell->wait_for_window(PIN_TITLE, 20000).isEmpty());
        ::kill(static_cast<pid_t>(kiosk.shell->pid()), SIGTERM);
        QCOMPARE(kiosk.shell->wait_for_exit(), 0);
    }

    void screen_saver_as_usual_without_the_key_data() {
        QTest::addColumn<QByteArray>("terminal");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("set to false") << QByteArray(R"({"keep_screen_on": false})");
    }

    void screen_saver_as_usual_without_the_key() {
        QFETCH(QByteArray, terminal);
        ScreenSaver saver;
        QVERIFY2(saver.usable(), "the test display has no screen-saver extension");
        PollingTill till;
        QVERIFY(till.start(terminal));
        saver.start_timing(1);
        QTRY_VERIFY_WITH_TIMEOUT(saver.on(), 20000);
        QCOMPARE(till.desktop.holders(), QStringList());
        QVERIFY(!till.shell->standard_error().contains("terminal.json"));
        quit(*till.shell);
    }
};

QTEST_GUILESS_MAIN(LockdownTest)
#include "test_e2e_lockdown.moc"
