// The operator's controls in this process, on the test display: the menu of the main window,
// the window actions behind it, and the settings window.

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/bridge/connect.h"
#include "app/operator/app_menu.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;

// The tests share one shell, one main window and one server, and run in the order they are
// declared. Each therefore brings the window, the configuration file and the request log into the
// state it needs, and the test that closes the main window for good has to stay last.
class WindowActionsTest : public QObject {
    Q_OBJECT

private:
    // Made in initTestCase() and deleted in cleanupTestCase().
    app::ShellApplication* shell_ = nullptr;
    // Outlives the shell: cleanupTestCase() deletes the shell before this object's members go.
    test::TestHttpServer server_;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    app::ShellWindow* settings_window() const { return shell_->find_window(app::SETTINGS_LABEL); }
    // Returns once the shell no longer finds the window, so that a following
    // open_settings_window() makes a new one and does not focus the old one. Passes at once when
    // none is open.
    void close_settings() {
        if (app::ShellWindow* s = settings_window()) {
            s->close();
        }
        QTRY_VERIFY(!settings_window());
    }
    // The main window as it starts: windowed, framed, in the given maximized state.
    void reset_main(bool maximized) {
        app::ShellWindow* main = main_window();
        // Fullscreen goes first, as it would hide the maximized or normal state set below.
        // app::was_maximized is left alone, so a test that depends on the flag has to set it or
        // toggle first.
        main->set_fullscreen(false);
        main->set_decorated(true);
        if (maximized) {
            main->showMaximized();
            QTRY_VERIFY(main->is_maximized());
        } else {
            main->showNormal();
            QTRY_VERIFY(!main->is_maximized());
        }
        QTRY_VERIFY(!main->is_fullscreen());
    }
    // The native window id as decimal text, the form in which the test::x11 helpers are given it.
    QString wid(QWidget* w) const { return QString::number(w->winId()); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server_.start());
        server_.set_page("/", "<!doctype html><title>POS</title><p>pos");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
        QVERIFY(main_window());
        // The launcher page must be in place before the first test acts on the window.
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
    }

    void cleanupTestCase() { delete shell_; }

    // Flattens the menu bar into one list of strings: a menu becomes "[View]", an entry its text
    // and id, such as "Reload page=reload", and a separator "-". One comparison then covers
    // wording, ids and order, and also catches an entry that is missing or extra.
    void menu_structure() {
        QMenuBar* bar = main_window()->menuBar();
        QVERIFY(bar);
        QStringList seen;
        for (QAction* top : bar->actions()) {
            seen << "[" + top->text() + "]";
            for (QAction* item : top->menu()->actions()) {
                seen << (item->isSeparator() ? QString("-")
                                             : item->text() + "=" + item->data().toString());
                // The keys stand in the entry's text only; the action itself has no shortcut.
                // Separators go through these four checks too.
                QVERIFY(item->shortcut().isEmpty());
                QVERIFY(item->isEnabled());
                QVERIFY(item->icon().isNull());
                QVERIFY(!item->isCheckable());
            }
        }
        const QStringList expected = {
            "[POS]",
            "Reconnect to server=reconnect",
            "Reload page=reload",
            "-",
            QString::fromUtf8("Connection settings\u2026  (Ctrl+Shift+C)=settings"),
            "-",
            "Exit  (Ctrl+Shift+Q)=quit",
            "[View]",
            "Toggle fullscreen  (F11)=fullscreen",
        };
        QCOMPARE(seen, expected);
    }

    void menu_routes_by_exact_id_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("opens_settings");
        QTest::addColumn<bool>("goes_fullscreen");
        QTest::newRow("settings") << "settings" << true << false;
        QTest::newRow("fullscreen") << "fullscreen" << false << true;
        // From here on the rows are near misses, which must do nothing: other letter case, the
        // entry's text in place of its id, and an id with a space at its end.
        QTest::newRow("case differs") << "Settings" << false << false;
        QTest::newRow("case differs, fullscreen") << "FULLSCREEN" << false << false;
        QTest::newRow("label instead of id") << "Toggle fullscreen  (F11)" << false << false;
        QTest::newRow("unknown") << "settings " << false << false;
    }

    void menu_routes_by_exact_id() {
        QFETCH(QString, id);
        QFETCH(bool, opens_settings);
        QFETCH(bool, goes_fullscreen);
        close_settings();
        // Each row starts framed and maximized, so fullscreen afterwards can only come from the
        // event.
        reset_main(true);
        app::handle_menu_event(*shell_, id);
        // Checked without polling: the settings window must be known to the shell as soon as the
        // event is handled.
        QCOMPARE(settings_window() != nullptr, opens_settings);
        QTRY_COMPARE(main_window()->is_fullscreen(), goes_fullscreen);
        close_settings();
        // The fullscreen row leaves the window fullscreen and app::was_maximized true. Only the
        // window is put back here.
        reset_main(true);
    }

    void settings_window_definition() {
        // An open settings window would only be focused, and its form would not show the file
        // written next.
        close_settings();
        test::write_config_file("{\"server_url\": \"http://till-7:8000\", \"kiosk\": true}");
        app::open_settings_window(*shell_);
        app::ShellWindow* s = settings_window();
        QVERIFY(s);
        QCOMPARE(s->windowTitle(), QString("POS Connection Settings"));
        QCOMPARE(s->size(), QSize(540, 600));
        // The same least and greatest size as the size itself means the user cannot resize the
        // window.
        QCOMPARE(s->minimumSize(), QSize(540, 600));
        QCOMPARE(s->maximumSize(), QSize(540, 600));
        QVERIFY(s->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!s->menuWidget());
        QVERIFY(!s->parentWidget());
        // The flag above is only Qt's request; this state on the X window shows that the request
        // reached the display. It is polled because a window manager sets it some time after the
        // window is shown.
        QTRY_VERIFY(test::x11::has_state(wid(s), "_NET_WM_STATE_ABOVE"));
        // The limits as the X server has them, where a window manager reads them.
        const auto hints = test::x11::size_hints(wid(s));
        QCOMPARE(hints.first, QSize(540, 600));
        QCOMPARE(hints.second, QSize(540, 600));
        // The page shows the form with the saved values and a Cancel button.
        QVERIFY(test::wait_for_url(s->current_page(), "varnelo://localhost/index.html"));
        QTRY_COMPARE(
            evaluate_async(
                s->current_page(),
                "[document.getElementById('server-url').value,"
                " document.getElementById('kiosk').checked,"
                " document.getElementById('setup').classList.contains('hidden'),"
                " document.getElementById('close-settings').classList.contains('hidden')]"),
            QString("{\"ok\":true,\"value\":[\"http://till-7:8000\",true,false,false]}"));

        // Opening it again focuses the same window and keeps what was typed.
        evaluate_async(s->current_page(), "document.getElementById('server-url').value = 'typed'");
        // Taken before the second call, to show that focusing neither moves nor resizes the
        // window.
        const QRect before = s->geometry();
        app::open_settings_window(*shell_);
        QCOMPARE(settings_window(), s);
        QCOMPARE(s->geometry(), before);
        QCOMPARE(evaluate_async(s->current_page(), "document.getElementById('server-url').value"),
                 QString("{\"ok\":true,\"value\":\"typed\"}"));

        // Cancel closes it through the bridge.
        evaluate_async(s->current_page(), "document.getElementById('close-settings').click()");
        // Polled, because the click travels from the page to the shell before the window closes.
        QTRY_VERIFY(!settings_window());
        // Later tests expect no saved address unless they write one.
        QFile::remove(test::config_file_path());
    }

    void toggle_fullscreen_remembers_maximized_data() {
        QTest::addColumn<bool>("start_maximized");
        QTest::newRow("maximized window comes back maximized") << true;
        QTest::newRow("normal window comes back normal") << false;
    }

    // Toggles twice and checks both ways at two levels: what the shell's window reports and what
    // the X window's state says. The second toggle has to bring back the state from before the
    // first.
    void toggle_fullscreen_remembers_maximized() {
        QFETCH(bool, start_maximized);
        reset_main(start_maximized);
        app::ShellWindow* main = main_window();
        // The size the window has when neither maximized nor fullscreen; it must be read before
        // the toggle.
        const QRect normal_geometry = main->normalGeometry();

        app::toggle_fullscreen(*shell_);
        QTRY_VERIFY(main->is_fullscreen());
        // A fullscreen window does not report itself as maximized, so the way back cannot be read
        // from the window. That is why app::was_maximized has to hold it.
        QVERIFY(!main->is_maximized());
        QVERIFY(!main->is_decorated());
        QCOMPARE(app::was_maximized.load(), start_maximized);
        QTRY_VERIFY(test::x11::has_state(wid(main), "_NET_WM_STATE_FULLSCREEN"));

        app::toggle_fullscreen(*shell_);
        QTRY_VERIFY(!main->is_fullscreen());
        QVERIFY(main->is_decorated());
        // For the maximized row the flag is true and the window is maximized again; for the normal
        // row it is false and the window stays at its normal size.
        QTRY_COMPARE(main->is_maximized(), start_maximized);
        QTRY_VERIFY(!test::x11::has_state(wid(main), "_NET_WM_STATE_FULLSCREEN"));
        QTRY_COMPARE(test::x11::has_state(wid(main), "_NET_WM_STATE_MAXIMIZED_VERT"),
                     start_maximized);
        // A maximized window fills the screen, so only the normal start has a size to come back
        // to.
        if (!start_maximized) {
            QTRY_COMPARE(main->geometry().size(), normal_geometry.size());
        }
    }

    void kiosk_then_toggle_uses_the_remembered_flag_data() {
        QTest::addColumn<bool>("was_maximized_before");
        QTest::newRow("no toggle yet: framed, not maximized") << false;
        QTest::newRow("earlier toggle from maximized: maximized again") << true;
    }

    // Kiosk mode enters fullscreen through apply_window_mode(), which does not record the
    // maximized state. The window is maximized in both rows, yet with the flag false it must come
    // back unmaximized: the flag decides, not the state the window had before the kiosk.
    void kiosk_then_toggle_uses_the_remembered_flag() {
        QFETCH(bool, was_maximized_before);
        reset_main(true);
        // Set after reset_main() and before the kiosk mode, in place of whatever earlier toggles
        // left behind.
        app::was_maximized = was_maximized_before;
        app::ShellWindow* main = main_window();
        app::apply_window_mode(*main, true);
        QTRY_VERIFY(main->is_fullscreen());
        app::toggle_fullscreen(*shell_);
        QTRY_VERIFY(!main->is_fullscreen());
        QVERIFY(main->is_decorated());
        QTRY_COMPARE(main->is_maximized(), was_maximized_before);
        // Neither the kiosk mode nor leaving fullscreen changes the flag.
        QCOMPARE(app::was_maximized.load(), was_maximized_before);
    }

    void reconnect_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("opens_settings");
        QTest::addColumn<bool>("navigates");
        QTest::addColumn<bool>("kiosk");
        // The port is known here because QtTest runs initTestCase(), which starts the server,
        // before it asks for the rows.
        const QByteArray address = "http://127.0.0.1:" + QByteArray::number(server_.port());
        // An empty value stands for no file at all; this is the one row in which reconnecting
        // opens the settings.
        QTest::newRow("no saved address") << QByteArray() << true << false << false;
        QTest::newRow("not an absolute address, as stored")
            << QByteArray("{\"server_url\": \"127.0.0.1:" + QByteArray::number(server_.port()) +
                          "\", \"kiosk\": false}")
            << false << false << false;
        QTest::newRow("windowed") << QByteArray("{\"server_url\": \"" + address +
                                                "\", \"kiosk\": false}")
                                  << false << true << false;
        // The slash at the end of the saved address must still lead to a single request for "/".
        QTest::newRow("kiosk") << QByteArray("{\"server_url\": \"" + address +
                                             "/\", \"kiosk\": true}")
                               << false << true << true;
    }

    void reconnect() {
        QFETCH(QByteArray, config);
        QFETCH(bool, opens_settings);
        QFETCH(bool, navigates);
        QFETCH(bool, kiosk);
        close_settings();
        reset_main(false);
        // A file left by the row before would turn "no saved address" into a reconnect.
        QFile::remove(test::config_file_path());
        if (!config.isEmpty()) {
            test::write_config_file(config);
        }
        // What the file must still hold at the end. A missing file counts as empty, here and in
        // the comparison below.
        const QByteArray before = config.isEmpty() ? QByteArray() : config;
        // The fullscreen toggle put the window in fullscreen: a windowed reconnect takes it out.
        app::toggle_fullscreen(*shell_);
        QTRY_VERIFY(main_window()->is_fullscreen());
        // Counting starts here, so requests from earlier rows do not add to this one.
        server_.clear_log();

        app::reconnect_to_server(*shell_);
        QCOMPARE(settings_window() != nullptr, opens_settings);
        if (navigates) {
            QTRY_VERIFY_WITH_TIMEOUT(server_.count("/") == 1, 30000);
            // The saved mode decides, not the toggle: the windowed row leaves fullscreen and gets
            // its frame back, the kiosk row stays fullscreen without one.
            QTRY_COMPARE(main_window()->is_fullscreen(), kiosk);
            QCOMPARE(main_window()->is_decorated(), !kiosk);
            QVERIFY(!main_window()->is_maximized());
        } else {
            // Nothing happens at all: still fullscreen from the toggle, nothing requested.
            QVERIFY(main_window()->is_fullscreen());
            QCOMPARE(server_.count("/"), 0);
        }
        // Reconnect only reads the configuration.
        QFile f(test::config_file_path());
        QCOMPARE(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before);
        close_settings();
        // The kiosk row and the rows that do not navigate end in fullscreen. The test after this
        // one does not call reset_main(), so the window is taken out here.
        app::apply_window_mode(*main_window(), false);
    }

    void reload_reloads_whatever_page_is_shown() {
        app::ShellWindow* main = main_window();
        // The POS page, from the reconnect above or a fresh one.
        test::write_config_file("{\"server_url\": \"" + server_.url("").toUtf8() +
                                "\", \"kiosk\": false}");
        server_.clear_log();
        app::reconnect_to_server(*shell_);
        // Attached to the page that is current after the reconnect call, before events are handled
        // again, so that the end of this load is not missed.
        QSignalSpy loaded(main->current_page(), &QWebEnginePage::loadFinished);
        // Both conditions count: the reload must start from a finished load, or the request of the
        // first load could be taken for the reload's.
        QTRY_VERIFY_WITH_TIMEOUT(server_.count("/") == 1 && loaded.count() >= 1, 30000);
        server_.clear_log();
        app::reload_page(*shell_);
        // The log was emptied just before, so this one request belongs to the reload.
        QTRY_VERIFY_WITH_TIMEOUT(server_.count("/") == 1, 30000);

        // The launcher page starts over.
        main->show_launcher();
        QVERIFY(test::wait_for_url(main->current_page(), "varnelo://localhost/"));
        evaluate_async(main->current_page(), "window.__marker = 1");
        app::reload_page(*shell_);
        // The marker lives on the document's global object. A reload makes a new one, on which the
        // marker is "undefined"; without a reload the answer would stay "number".
        QTRY_COMPARE(evaluate_async(main->current_page(), "typeof window.__marker"),
                     QString("{\"ok\":true,\"value\":\"undefined\"}"));
        QFile::remove(test::config_file_path());
    }

    // A POS app served the way plain static servers do, with a modification date and no
    // lifetime: the engine keeps its script by its own rule of thumb, and a shop that updated
    // the app would get the old one. A reconnect brings what the server serves now.
    void reconnect_fetches_the_app_afresh() {
        // The script's address is relative, so /app and /sale both resolve it to /ver.js and share
        // one cache entry.
        const QByteArray page = "<!doctype html><title>POS</title><script src='ver.js'></script>";
        server_.set_page("/app", page);
        server_.set_page("/sale", page);
        // Without a stated lifetime, Chromium takes a tenth of the file's age as the time it stays
        // fresh: a script last changed a year ago would be used for about 36 days without asking
        // the server.
        server_.set_page(
            "/ver.js", "window.version = 1;", "text/javascript",
            "Cache-Control: public\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
        test::write_config_file("{\"server_url\": \"" + server_.url("/app").toUtf8() +
                                "\", \"kiosk\": false}");
        server_.clear_log();
        app::ShellWindow* main = main_window();
        // Opened directly and not by a reconnect, so that this load only fills the cache.
        QVERIFY(main->navigate(QUrl(server_.url("/app"))).ok());
        QVERIFY(test::wait_for_url(main->current_page(), server_.url("/app")));
        QTRY_COMPARE(server_.count("/ver.js"), 1);
        // Another page of the app takes the script from the cache, as a browser does...
        QVERIFY(main->navigate(QUrl(server_.url("/sale"))).ok());
        QVERIFY(test::wait_for_url(main->current_page(), server_.url("/sale")));
        // Still the one request from /app.
        QCOMPARE(server_.count("/ver.js"), 1);
        // ...and a reconnect asks the server again.
        app::reconnect_to_server(*shell_);
        // The log is not emptied in between, so the 2 is the first load's request plus the one the
        // reconnect made.
        QTRY_COMPARE_WITH_TIMEOUT(server_.count("/ver.js"), 2, 30000);
        QFile::remove(test::config_file_path());
    }

    // The settings window is left open on purpose, to show that the actions do not fall on another
    // window when the main one is missing.
    void actions_without_a_main_window_do_nothing() {
        // Last: the main window does not come back.
        close_settings();
        app::open_settings_window(*shell_);
        main_window()->close();
        QTRY_VERIFY(!main_window());
        QVERIFY(settings_window());
        app::toggle_fullscreen(*shell_);
        app::reload_page(*shell_);
        // A valid address with kiosk on, which with a main window would load the page and go
        // fullscreen. Either effect would show in the checks below.
        test::write_config_file("{\"server_url\": \"" + server_.url("").toUtf8() +
                                "\", \"kiosk\": true}");
        server_.clear_log();
        app::reconnect_to_server(*shell_);
        QVERIFY(settings_window());
        // Neither the toggle nor the saved kiosk mode was applied to the window that is left.
        QVERIFY(!settings_window()->is_fullscreen());
        QCOMPARE(server_.count("/"), 0);
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<WindowActionsTest>(argc, argv, false);
}

#include "test_window_actions.moc"
