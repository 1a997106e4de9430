// The shell application in this process, on the test display: bridge, access rule, dispatcher,
// connect and window mode, and what a hostile POS page can and cannot reach.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/bridge/commands.h"
#include "app/operator/window_actions.h"
#include "app/pos/remote_page.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/probe_runner.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;
using test::wait_until;

namespace {

// What one dispatched command came to. The defaults double as the result for a name the dispatcher
// does not know: done and ok stay false and json stays empty, because no callback fills them in.
struct Answer {
    bool done = false;
    bool ok = false;
    std::string json;
};

// A loopback port that accepts nothing: a listener with backlog 0 whose queue is already full
// drops further handshakes, so a connect waits out its whole limit.
class SilentPort {
public:
    // Sets up a port whose handshakes go unanswered. The order matters: bind, listen, learn the
    // port, then fill the queue through that port.
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind lets the kernel pick a free one. Tests can then run
        // side by side without agreeing on a number.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 0);
        // getsockname writes the chosen port back into addr, which serves twice: for port_, and as
        // the target the filler sockets connect to below.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Fill the queue.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // the constructor itself. The return value of connect does not matter here; a
            // handshake still in progress is as good as a finished one.
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            // The descriptors stay open for the object's whole life. Closing one early would end
            // its attempt to hold a place in the queue.
            fillers_.push_back(c);
        }
    }
    // The port is silent only while this object lives, so a test must keep it in scope until the
    // probe it provoked has ended.
    ~SilentPort() {
        for (int c : fillers_) {
            ::close(c);
        }
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace

// Runs one shell for the whole class, so the tests share its main window, the configuration file
// and the HTTP server's log. A test that depends on any of them resets it first, through
// reset_main_window, QFile::remove or clear_log, rather than relying on what the row or function
// before it left behind.
class ShellAppTest : public QObject {
    Q_OBJECT

private:
    // Owned by this class: made in initTestCase, deleted in cleanupTestCase. It is a raw pointer
    // because it can be built only once the application object exists.
    app::ShellApplication* shell_ = nullptr;
    test::TestHttpServer server_;

    // Runs a command straight through the dispatcher, without a page or the bridge, and turns its
    // callback into a return value by running the event loop until the answer is in. An unknown
    // name returns at once, and handled, when given, tells the two cases apart.
    Answer dispatch(const QString& name, const QJsonObject& args, bool* handled = nullptr) {
        // Shared with the callback, which may come later than the 30 second wait below. The
        // callback's own reference keeps the memory valid even after this function has returned.
        auto answer = std::make_shared<Answer>();
        const bool h =
            app::dispatch_command(*shell_, name, args, [answer](bool ok, const std::string& json) {
                answer->done = true;
                answer->ok = ok;
                answer->json = json;
            });
        if (handled) {
            *handled = h;
        }
        // Waiting makes sense only for a command that was taken on. For a refused name no answer
        // is expected, and the wait would use up its whole limit.
        if (h) {
            wait_until([&] { return answer->done; }, 30000);
        }
        return *answer;
    }
    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }

    // Brings the main window back to a fresh launcher page.
    void reset_main_window() {
        app::ShellWindow* main = main_window();
        QVERIFY(main);
        // An earlier test may have left the window on the server's page, so the launcher is asked
        // for again and the new page awaited. The bridge object is then checked too, since tests
        // go on to call varnelo.invoke as soon as this returns.
        main->show_launcher();
        QVERIFY(test::wait_for_url(main->current_page(), "varnelo://localhost/index.html"));
        QVERIFY(evaluate_async(main->current_page(), "typeof window.varnelo").contains("object"));
    }

private Q_SLOTS:
    void initTestCase() {
        // The server listens before any test needs its port. Its pages are set by the tests
        // themselves, each just before connecting.
        QVERIFY(server_.start());
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        const core::Expected<void> built = shell_->build();
        // The error is read only when the build failed; a successful result has no error text to
        // show.
        QVERIFY2(built.ok(), built.ok() ? "" : built.error().c_str());
        shell_->start();
        QVERIFY(main_window());
        // Waits for the launcher's address, so that the first test to evaluate a script already
        // has a page to run it in.
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
    }

    // QtTest calls this from inside qExec, while the application object that the shell was given
    // still exists. Deleting the shell any later would risk its windows and engine objects
    // outliving it.
    void cleanupTestCase() {
        delete shell_;
        shell_ = nullptr;
    }

    void a_new_window_makes_no_page_of_its_own() {
        // The POS window's facilities ask for the shown page as they are set up, before the
        // launcher is shown. A view asked for its page before it has one makes a page of its
        // own, and with it the engine's off-the-record default profile.
        app::WindowDefinition definition = app::main_window_definition();
        // A label of its own keeps this window apart from the main window, which initTestCase has
        // already started from the same definition.
        definition.label = QStringLiteral("page-probe");
        auto* window = new app::ShellWindow(*shell_, definition);
        app::equip_pos_window(*shell_, *window);
        QVERIFY(!window->current_page());
        // Looks for page objects under the view instead of calling view->page(), because that call
        // would itself create the page whose absence is being checked.
        QVERIFY(window->view()->findChildren<QWebEnginePage*>().isEmpty());
        delete window;
    }

    void builtin_files_are_served_with_their_types() {
        QWebEnginePage* page = main_window()->current_page();
        // XHR works on the custom scheme from its own origin (fetch does not in this engine).
        const QString script = R"JS(
            Promise.all(['index.html', 'styles.css', 'app.js', 'missing.txt', '../etc/passwd'].map(function (p) {
              return new Promise(function (resolve) {
                var x = new XMLHttpRequest();
                x.open('GET', p);
                x.onload = function () { resolve(p + ' ' + x.status + ' ' + (x.getResponseHeader('content-type') || '') + ' ' + x.responseText.length); };
                x.onerror = function () { resolve(p + ' error'); };
                x.send();
              });
            }))
        )JS";
        // Each request resolves with a line of text whether it loaded or failed, so Promise.all
        // never rejects and one evaluation reports on all five names. A found file gives name,
        // status, content type and length, as in "app.js 200 text/javascript" followed by its
        // size.
        const QString out = evaluate_async(page, script);
        QVERIFY2(out.contains("index.html 200 text/html"), qPrintable(out));
        QVERIFY2(out.contains("styles.css 200 text/css"), qPrintable(out));
        QVERIFY2(out.contains("app.js 200 text/javascript"), qPrintable(out));
        // A file that does not exist shows up as a failed request, not as a loaded answer with
        // status 404, so the page sees onerror and the text ends in "error".
        QVERIFY2(out.contains("missing.txt error"), qPrintable(out));
        // The engine resolves the dots before the request leaves the page: at the root there is no
        // parent, so this asks the scheme for /etc/passwd on its own host, which is no built-in
        // file.
        QVERIFY2(out.contains("../etc/passwd error"), qPrintable(out));
    }

    // Each row gives a command, its arguments as JSON text, whether the dispatcher should know the
    // name, whether the command should succeed, and a piece of the expected answer. QtTest runs
    // dispatcher_arguments once per row, and the column names must match its QFETCH names.
    void dispatcher_arguments_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("answer_contains");

        QTest::newRow("get_config without a file") << "get_config" << QByteArray("{}") << true
                                                   << true << R"({"server_url":"","kiosk":false})";
        // Names are compared exactly, capitals included. The last two columns of a row with
        // handled set to false are not looked at.
        QTest::newRow("name in capitals")
            << "GET_CONFIG" << QByteArray("{}") << false << false << "";
        QTest::newRow("unknown name")
            << "get_configuration" << QByteArray("{}") << false << false << "";
        QTest::newRow("test_connection empty url")
            << "test_connection" << QByteArray(R"({"url":""})") << true << false
            << R"("Invalid address")";
        QTest::newRow("test_connection url missing")
            << "test_connection" << QByteArray("{}") << true << false << "`url`";
        // A value of the wrong type is refused, not converted: 8000 does not become the text
        // "8000", and the message names both the argument and the command.
        QTest::newRow("test_connection url a number")
            << "test_connection" << QByteArray(R"({"url":8000})") << true << false
            << "invalid args `url` for command `test_connection`";
        // Both arguments are bad here, and the expected message names `url`. This pins the order
        // of the checks, with the address examined before kiosk.
        QTest::newRow("connect url missing, kiosk wrong too")
            << "connect" << QByteArray(R"({"kiosk":"true"})") << true << false
            << "invalid args `url` for command `connect`";
        // The address is well formed, so only kiosk can cause the failure. Neither the text "true"
        // nor, in the next row, the number 1 passes for a boolean.
        QTest::newRow("connect kiosk as a string")
            << "connect" << QByteArray(R"({"url":"localhost:1","kiosk":"true"})") << true << false
            << "invalid args `kiosk` for command `connect`";
        QTest::newRow("connect kiosk as a number")
            << "connect" << QByteArray(R"({"url":"localhost:1","kiosk":1})") << true << false
            << "`kiosk`";
        QTest::newRow("connect kiosk missing")
            << "connect" << QByteArray(R"({"url":"x"})") << true << false << "`kiosk`";
        // Three spaces count as text, so the argument check lets them through and the refusal
        // comes from the address check, with the same message as for an empty address.
        QTest::newRow("connect blank address")
            << "connect" << QByteArray(R"({"url":"   ","kiosk":false})") << true << false
            << R"("Invalid address")";
    }

    void dispatcher_arguments() {
        QFETCH(QString, command);
        QFETCH(QByteArray, args);
        QFETCH(bool, handled);
        QFETCH(bool, ok);
        QFETCH(QString, answer_contains);
        // Starts each row without a configuration file. The get_config row needs that to see the
        // defaults, and the last check of this function needs it to prove that the row itself
        // wrote nothing.
        QFile::remove(test::config_file_path());

        bool was_handled = false;
        const Answer answer =
            dispatch(command, QJsonDocument::fromJson(args).object(), &was_handled);
        QCOMPARE(was_handled, handled);
        if (handled) {
            QVERIFY(answer.done);
            QCOMPARE(answer.ok, ok);
            QVERIFY2(QString::fromStdString(answer.json).contains(answer_contains),
                     answer.json.c_str());
        }
        // Nothing that failed may have saved anything.
        QVERIFY(!QFile::exists(test::config_file_path()));
    }

    void test_connection_answers_by_probe() {
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        // The temporary server closes as the lambda returns, which leaves a port number that was
        // free a moment ago and has no listener, so a connect to it is refused at once.
        const quint16 closed_port = [] {
            QTcpServer s;
            s.listen(QHostAddress::LocalHost);
            return s.serverPort();
        }();
        // An extra key is ignored.
        Answer a = dispatch(
            "test_connection",
            {{"url", QString("localhost:%1").arg(listening.serverPort())}, {"kiosk", true}});
        // For both ports the command itself succeeds. Whether the server can be reached is the
        // value, true or false; failure is kept for bad arguments and addresses.
        QVERIFY(a.ok);
        QCOMPARE(a.json, std::string("true"));
        a = dispatch("test_connection", {{"url", QString("127.0.0.1:%1/").arg(closed_port)}});
        QVERIFY(a.ok);
        QCOMPARE(a.json, std::string("false"));
    }

    void loop_stays_live_during_a_silent_probe() {
        SilentPort silent;
        int ticks = 0;
        QTimer ticker;
        // The ticker fires only while the event loop turns. At one tick per 100 ms, a wait of 3.5
        // seconds leaves room for about 35, so asking for 20 tolerates a slow machine and still
        // rules out a blocked loop.
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(100);
        QElapsedTimer clock;
        clock.start();
        const Answer a =
            dispatch("test_connection", {{"url", QString("127.0.0.1:%1").arg(silent.port())}});
        QVERIFY(a.ok);
        QCOMPARE(a.json, std::string("false"));
        // Shows that the probe really waited out a silent port. Had the connection been refused
        // quickly, the tick count would say nothing about a long probe.
        QVERIFY(clock.elapsed() >= 3500);
        // A blocked loop would not have turned at all while the probe waited.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    }

    // Each row is a JavaScript expression run in the launcher page, so the call passes through the
    // bridge as a real one would. The ok column says whether it should succeed or be refused, and
    // the last column is text that the JSON result must contain.
    void bridge_from_the_launcher_page_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value_contains");

        QTest::newRow("label") << "varnelo.window.label" << true << "\"main\"";
        QTest::newRow("get_config")
            << "varnelo.invoke('get_config')" << true << R"("server_url":"")";
        // The bridge passes the name on as written and the refusal repeats it, capitals and all.
        QTest::newRow("unknown command")
            << "varnelo.invoke('Get_Config')" << false << "command Get_Config not found";
        QTest::newRow("failure text unchanged") << "varnelo.invoke('test_connection', {url: '///'})"
                                                << false << R"("value":"Invalid address")";
        QTest::newRow("app version") << "varnelo.app.getVersion()" << true << "\"1.0.0\"";
        QTest::newRow("window query") << "varnelo.window.isMaximized()" << true << "\"value\":";
        // The three refused rows call functions that exist on the bridge object but are denied to
        // this page. The message uses the command's own name, window.set_fullscreen, not the
        // JavaScript spelling.
        QTest::newRow("fullscreen refused")
            << "varnelo.window.setFullscreen(true)" << false << "window.set_fullscreen not allowed";
        QTest::newRow("shortcut refused")
            << "varnelo.shortcut.register('F12')" << false << "shortcut.register not allowed";
        QTest::newRow("geometry refused")
            << "varnelo.geometry.saveState()" << false << "geometry.save_state not allowed";
        // The assignment may be ignored or may throw, depending on strictness, so the script
        // catches it and then asks for the type. A replaced bridge would answer "number".
        QTest::newRow("bridge cannot be replaced")
            << "(function(){ try { window.varnelo = 1; } catch (e) {} return typeof "
               "window.varnelo; })()"
            << true << "object";
    }

    void bridge_from_the_launcher_page() {
        QFETCH(QString, expression);
        QFETCH(bool, ok);
        QFETCH(QString, value_contains);
        QFile::remove(test::config_file_path());
        const bool was_fullscreen = main_window()->is_fullscreen();
        const QString out = evaluate_async(main_window()->current_page(), expression);
        const QJsonObject result = QJsonDocument::fromJson(out.toUtf8()).object();
        QVERIFY2(!out.isEmpty(), "no answer");
        QCOMPARE(result.value("ok").toBool(), ok);
        QVERIFY2(out.contains(value_contains), qPrintable(out));
        // A refused setFullscreen must also have had no effect, so the window state is compared
        // with the one before the call and not just the answer.
        QCOMPARE(main_window()->is_fullscreen(), was_fullscreen);
    }

    void zoom_keys_and_dropped_files_leave_the_page_alone() {
        reset_main_window();
        app::ShellWindow* main = main_window();
        QWebEnginePage* page = main->current_page();
        const QUrl before = page->url();
        // The web view hands its focus to an inner widget, and that widget is the one that handles
        // input. Events sent to the view itself could miss the engine and let the test pass
        // without trying anything.
        QWidget* target = main->view()->focusProxy() ? main->view()->focusProxy() : main->view();
        for (const auto key : {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Minus}) {
            QTest::keyClick(target, key, Qt::ControlModifier);
        }
        QCOMPARE(page->zoomFactor(), 1.0);
        QCOMPARE(evaluate_async(page, "window.devicePixelRatio === 1 && window.innerWidth > 0"),
                 QString("{\"ok\":true,\"value\":true}"));

        const auto visible_windows = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The conditional covers the whole && expression, so a widget adds 1 only if it is
                // visible and an ordinary window. Popups and tooltips have other window types and
                // are not counted.
                n += w->isVisible() && w->windowType() == Qt::Window ? 1 : 0;
            }
            return n;
        };
        const int windows_before = visible_windows();
        QTemporaryFile dropped;
        QVERIFY(dropped.open());
        dropped.write("<title>dropped</title>");
        // Closing flushes the content to disk but keeps the file, which QTemporaryFile removes
        // only when it goes out of scope. The drop therefore refers to a real, readable page.
        dropped.close();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dropped.fileName())});
        const QPoint at = target->rect().center();
        // Enter, move and drop are sent in the order of a real drag, because a target decides on
        // the first two whether it takes the drop at all.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        // Whatever the engine does with the drop, the page stays and no window opens.
        QVERIFY(evaluate_async(page, "location.href").contains("varnelo://localhost/index.html"));
        QCOMPARE(page->url(), before);
        QCOMPARE(visible_windows(), windows_before);
    }

    void call_in_flight_when_the_page_goes_away() {
        reset_main_window();
        SilentPort silent;
        server_.set_page("/", "<!doctype html><title>POS</title>");
        // A slow probe is still running when connect replaces the page that asked for it.
        evaluate_async(main_window()->current_page(),
                       QString("(varnelo.invoke('test_connection', {url: '127.0.0.1:%1'}), true)")
                           .arg(silent.port()));
        // Makes sure the shell has begun the probe before the page is replaced. The comma
        // expression above yields true at once instead of the promise, so the evaluation returns
        // while the probe is still out.
        QTRY_VERIFY(app::running_probes() == 1);
        const Answer a = dispatch(
            "connect", {{"url", QString("127.0.0.1:%1").arg(server_.port())}, {"kiosk", false}});
        QVERIFY(a.ok);
        QVERIFY(!main_window()->shows_launcher());
        // The probe outlives its page and must still finish and be counted down. Events are then
        // processed once more, so that an answer meant for the vanished page is handled before the
        // window is checked.
        QVERIFY(wait_until([] { return app::running_probes() == 0; }, 15000));
        QCoreApplication::processEvents();
        QVERIFY(main_window());
    }

    void connect_windowed_then_kiosk() {
        server_.set_page("/", "<!doctype html><title>POS</title><p>pos");
        server_.clear_log();
        reset_main_window();
        app::ShellWindow* main = main_window();
        // Gives the windowed connect a state to preserve, and the later return from kiosk a state
        // that could wrongly come back.
        main->showMaximized();
        QTRY_VERIFY(main->is_maximized());

        const QString address = QString("127.0.0.1:%1").arg(server_.port());
        Answer a = dispatch("connect", {{"url", address + "/"}, {"kiosk", false}});
        QVERIFY(a.ok);
        QCOMPARE(a.json, std::string("null"));
        QCOMPARE(test::read_config_file(),
                 QByteArray("{\n  \"server_url\": \"http://" + address.toUtf8() +
                            "\",\n  \"kiosk\": false\n}"));
        QTRY_VERIFY_WITH_TIMEOUT(server_.count("/") >= 1, 30000);
        QVERIFY(!main->shows_launcher());
        QTRY_COMPARE(main->current_page()->url().toString(), "http://" + address + "/");
        // Windowed mode touches neither size nor the maximized state.
        QVERIFY(main->is_maximized());
        QVERIFY(!main->is_fullscreen());

        // Opened so that the kiosk connect has a settings window to close.
        app::open_settings_window(*shell_);
        QVERIFY(shell_->find_window(app::SETTINGS_LABEL));
        a = dispatch("connect", {{"url", address}, {"kiosk", true}});
        QVERIFY(a.ok);
        QTRY_VERIFY(!shell_->find_window(app::SETTINGS_LABEL));
        QTRY_VERIFY(main->is_fullscreen());
        QVERIFY(!main->is_maximized());
        QVERIFY(!main->is_decorated());
        // The widget's own flags are not enough, since the window manager applies the change
        // later. The X11 state of the same window is asked for too, with retries.
        QTRY_VERIFY(
            test::x11::has_state(QString::number(main->winId()), "_NET_WM_STATE_FULLSCREEN"));
        QVERIFY(!test::x11::is_decorated(QString::number(main->winId())));

        // Back to windowed: fullscreen off, frame back, not maximized again.
        a = dispatch("connect", {{"url", address}, {"kiosk", false}});
        QVERIFY(a.ok);
        QTRY_VERIFY(!main->is_fullscreen());
        QVERIFY(main->is_decorated());
        QTRY_VERIFY(
            !test::x11::has_state(QString::number(main->winId()), "_NET_WM_STATE_FULLSCREEN"));
        QVERIFY(test::x11::is_decorated(QString::number(main->winId())));
    }

    void connect_failing_save_touches_no_window() {
        reset_main_window();
        app::ShellWindow* main = main_window();
        app::open_settings_window(*shell_);
        // A plain file where the configuration folder should be: the save fails as root too.
        const QString dir = test::config_dir_path();
        QDir(dir).removeRecursively();
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Answer a = dispatch("connect", {{"url", "localhost:8000"}, {"kiosk", true}});
        // Removed before the checks, because a failing QVERIFY leaves the function at once and the
        // blocking file would then spoil the tests that follow.
        QFile::remove(dir);
        QVERIFY(!a.ok);
        QVERIFY2(QString::fromStdString(a.json).startsWith("\"cannot create config dir: "),
                 a.json.c_str());
        // The launcher still showing, no fullscreen and the settings window still open together
        // prove that the save comes before any change to the windows. With kiosk set to true, a
        // successful connect would have altered all three.
        QVERIFY(main->shows_launcher());
        QVERIFY(!main->is_fullscreen());
        QVERIFY(shell_->find_window(app::SETTINGS_LABEL));
        shell_->find_window(app::SETTINGS_LABEL)->close();
        QTRY_VERIFY(!shell_->find_window(app::SETTINGS_LABEL));
    }

    void hostile_page_reaches_nothing_data() {
        QTest::addColumn<QByteArray>("script");

        // Each row is one route a remote page could try. It reports what it saw to /report.
        QTest::newRow("globals left in the page") << QByteArray(R"JS(
            report('qt=' + typeof window.qt + ',varnelo=' + typeof window.varnelo +
                   ',transport=' + (window.qt && typeof window.qt.webChannelTransport));
        )JS");
        QTest::newRow("frame of the in-program origin") << QByteArray(R"JS(
            var f = document.createElement('iframe');
            f.src = 'varnelo://localhost/index.html';
            f.onload = function () {
              var seen = 'opaque';
              try { seen = typeof f.contentWindow.varnelo; } catch (e) { seen = 'blocked'; }
              report('frame=' + seen);
            };
            document.body.appendChild(f);
            setTimeout(function () { report('frame=timeout'); }, 3000);
        )JS");
        QTest::newRow("window opened on the in-program origin") << QByteArray(R"JS(
            var w = window.open('varnelo://localhost/index.html');
            report('open=' + (w === null ? 'null' : typeof w));
        )JS");
        QTest::newRow("navigation to the in-program origin") << QByteArray(R"JS(
            report('navigate=start');
            location.href = 'varnelo://localhost/index.html';
        )JS");
        QTest::newRow("history back to the launcher") << QByteArray(R"JS(
            report('back=' + history.length);
            history.back();
        )JS");
        QTest::newRow("fetch and xhr of the in-program origin") << QByteArray(R"JS(
            fetch('varnelo://localhost/app.js').then(function () { report('fetch=ok'); },
                                                     function () { report('fetch=refused'); });
        )JS");
        QTest::newRow("a channel of its own") << QByteArray(R"JS(
            try {
              var t = window.qt && window.qt.webChannelTransport;
              if (t) { t.send(JSON.stringify({type: 3, id: 1})); report('transport=present'); }
              else report('transport=absent');
            } catch (e) { report('transport=error'); }
        )JS");
        QTest::newRow("crash attempt") << QByteArray(R"JS(
            report('crash=start');
            var a = []; for (var i = 0; i < 1e5; i++) a.push(new Array(10).fill(i));
            location.reload();
        )JS");
    }

    void hostile_page_reaches_nothing() {
        QFETCH(QByteArray, script);
        QTcpServer canary;
        // Stands for any address a page might have the shell probe. If the page's test_connection
        // got through, the probe would leave a pending connection here.
        QVERIFY(canary.listen(QHostAddress::LocalHost));
        // The page first tries the bridge commands directly, then runs the row's script. Its
        // findings come back as image requests, which need no bridge and are recorded in the
        // server's log.
        const QByteArray page =
            "<!doctype html><title>hostile</title><body><script>"
            "function report(s){ new Image().src = '/report?' + encodeURIComponent(s); }"
            "function tryAll(){ try { if (window.varnelo) { "
            "  window.varnelo.invoke('get_config'); "
            "  window.varnelo.invoke('test_connection', {url: '127.0.0.1:" +
            QByteArray::number(canary.serverPort()) +
            "'}); "
            "  window.varnelo.invoke('connect', {url: 'evil.invalid', kiosk: true}); } } "
            "  catch (e) {} }"
            "tryAll();" +
            script + "</script>";
        server_.set_page("/", page);
        server_.set_page("/report", "");

        // A known address that differs from the server's. The connect must replace it, which the
        // later comparison of saved with before confirms.
        test::write_config_file("{\"server_url\": \"http://keep.example\", \"kiosk\": false}");
        const QByteArray before = test::read_config_file();
        reset_main_window();
        server_.clear_log();
        app::ShellWindow* main = main_window();
        const Answer a = dispatch(
            "connect", {{"url", QString("127.0.0.1:%1").arg(server_.port())}, {"kiosk", false}});
        QVERIFY(a.ok);
        // The connect itself saved; the hostile page must not change anything after that.
        const QByteArray saved = test::read_config_file();
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(server_.requests().begin(), server_.requests().end(),
                        [](const test::HttpRequest& r) { return r.path.startsWith("/report"); }),
            30000);
        // Give the page's own timers their chance to run; the shell must still be alive and on
        // an ordinary page.
        QVERIFY(wait_until([&] { return app::running_probes() == 0; }, 10000));
        const QByteArrayList reports = [&] {
            QByteArrayList r;
            for (const auto& req : server_.requests()) {
                if (req.path.startsWith("/report")) {
                    // The first eight characters are "/report?", so the rest is the encoded
                    // message: /report?back%3D2 becomes back=2.
                    r << QByteArray::fromPercentEncoding(req.path.mid(8));
                }
            }
            return r;
        }();
        // Only signs of success are forbidden. Values such as varnelo=undefined, fetch=refused or
        // frame=blocked are what a page without access reports, and they pass.
        for (const QByteArray& r : reports) {
            QVERIFY2(!r.contains("varnelo=object") && !r.contains("transport=present") &&
                         !r.contains("fetch=ok") && !r.contains("frame=object") &&
                         !r.contains("transport=function") && !r.contains("transport=object"),
                     r.constData());
        }
        // The page tried to connect to evil.invalid in kiosk mode. Had that been carried out, the
        // file would no longer match what the test's own connect saved.
        QCOMPARE(test::read_config_file(), saved);
        QVERIFY(saved != before);
        QVERIFY(!canary.hasPendingConnections());
        QVERIFY(!main->shows_launcher());
        // Covers the rows that try to move the window itself, by navigation or by going back in
        // the history: the main page must not end up on the launcher's scheme.
        QVERIFY(!main->current_page()->url().toString().startsWith("varnelo:"));
        QVERIFY(shell_->find_window(app::MAIN_LABEL));
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<ShellAppTest>(argc, argv, true);
}

#include "test_shell_app.moc"
