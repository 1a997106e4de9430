// What a page shown by the shell can reach and what a cashier can do to it: Qt's resources and
// other non-web schemes, the exact server address, dropped files, and the kiosk lock-down of
// the context menu, history, zoom and file picker. In this process, on the test display, with
// a real HTTP server on loopback.

#include <QApplication>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QtTest>
#include <cctype>
#include <functional>
#include <optional>
#include <vector>

#include "app/assembly.h"
#include "app/bridge/connect.h"
#include "app/pos/rules/request_policy.h"
#include "app/window/application.h"
#include "app/window/engine_switches.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "core/server_address.h"
#include "core/url.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;
using test::wait_until;

namespace {

// Answers every request with a redirect to `location` (the shared test server only serves
// pages).
class RedirectServer : public QObject {
public:
    explicit RedirectServer(QByteArray location) : location_(std::move(location)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests_;
                    socket->write("HTTP/1.1 302 Found\r\nLocation: " + location_ +
                                  "\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    bool start() { return server_.listen(QHostAddress::LocalHost); }
    QString url() const { return QString("http://127.0.0.1:%1/go").arg(server_.serverPort()); }
    int requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray location_;
    int requests_ = 0;
};

const QByteArray kReport =
    "<script>function report(s){ new Image().src = '/report?' + encodeURIComponent(s); }"
    "</script>";

// Decodes %XX escapes and leaves a '%' that starts none as it is, as a server would.
QByteArray decode_valid_escapes(const QByteArray& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto hex = [&](qsizetype at) {
            return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));
        };
        if (text[i] == '%' && hex(i + 1) && hex(i + 2)) {
            out += static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The visible menus on screen, as the operator would see them.
QList<QMenu*> visible_menus() {
    QList<QMenu*> menus;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) {
            menus << menu;
        }
    }
    return menus;
}

}  // namespace

class PageBoundaryTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;
    test::TestHttpServer server_;
    int page_counter_ = 0;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    QWidget* render_widget() const {
        QWebEngineView* view = main_window()->view();
        return view->focusProxy() ? view->focusProxy() : view;
    }

    // Puts `body` on a fresh path of the server and connects the main window to it in the
    // given mode. Returns the path, or an empty one when the page did not load.
    QByteArray show_remote(const QByteArray& body, bool kiosk) {
        const QByteArray path = "/page" + QByteArray::number(++page_counter_);
        server_.set_page(path,
                         "<!doctype html><meta charset=utf-8><title>POS</title>" + kReport + body);
        const core::Expected<void> connected =
            app::connect_to_server(*shell_, server_.url(path).toStdString(), kiosk);
        // Until the new document is there, the old one still answers scripts.
        QWebEnginePage* page = main_window()->current_page();
        const bool loaded =
            connected.ok() && wait_until(
                                  [&] {
                                      return evaluate_async(page,
                                                            "location.pathname + ' ' + "
                                                            "document.readyState")
                                          .contains(path + " complete");
                                  },
                                  30000);
        if (!loaded) {
            return {};
        }
        // Input goes where a cashier's would: to the page's widget, with the window active.
        main_window()->activateWindow();
        return path;
    }

    QByteArrayList reports() const {
        QByteArrayList found;
        for (const test::HttpRequest& r : server_.requests()) {
            if (r.path.startsWith("/report?")) {
                found << QByteArray::fromPercentEncoding(r.path.mid(8));
            }
        }
        return found;
    }
    bool wait_for_report(const QByteArray& prefix, int timeout_ms = 30000) const {
        return wait_until(
            [&] {
                const QByteArrayList all = reports();
                return std::any_of(all.begin(), all.end(),
                                   [&](const QByteArray& r) { return r.startsWith(prefix); });
            },
            timeout_ms);
    }

    void click(Qt::MouseButton button, const QPoint& at) {
        QTest::mousePress(render_widget(), button, Qt::NoModifier, at);
        QTest::mouseRelease(render_widget(), button, Qt::NoModifier, at);
    }
    // Clicks until `done` holds: right after a window changes mode, a click can land while
    // the page is still being laid out at its new size, and the engine drops it.
    bool click_until(Qt::MouseButton button, const QPoint& at, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            click(button, at);
            if (wait_until(done, 6000)) {
                return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server_.start());
        server_.set_page("/report", "");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        const core::Expected<void> built = shell_->build();
        QVERIFY2(built.ok(), built.ok() ? "" : built.error().c_str());
        shell_->start();
        QVERIFY(main_window());
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
    }

    void cleanupTestCase() {
        delete shell_;
        shell_ = nullptr;
    }

    void cleanup() {
        for (QMenu* menu : visible_menus()) {
            menu->close();
        }
        if (main_window()) {
            app::apply_window_mode(*main_window(), false);
        }
    }

    // The rule the profile applies to every request, on the cases that decide it.
    void request_rule_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("initiator");
        QTest::addColumn<QString>("first_party");
        QTest::addColumn<bool>("allowed");

        const QString pos = "http://127.0.0.1:8000";
        const QString launcher = "varnelo://localhost/index.html";
        QTest::newRow("remote: Qt's resource")
            << "qrc:///qtwebchannel/qwebchannel.js" << pos << pos + "/" << false;
        QTest::newRow("remote: a local file") << "file:///etc/passwd" << pos << pos + "/" << false;
        QTest::newRow("remote: built-in file")
            << "varnelo://localhost/app.js" << pos << pos + "/" << false;
        QTest::newRow("remote: engine page") << "chrome://version/" << pos << pos + "/" << false;
        QTest::newRow("sandboxed frame of a remote page: Qt's resource")
            << "qrc:///builtin/index.html"
            << "null" << pos + "/" << false;
        QTest::newRow("sandboxed frame of a remote page: built-in file")
            << "varnelo://localhost/app.js"
            << "null" << pos + "/" << false;
        QTest::newRow("remote: its server") << pos + "/api" << pos << pos + "/" << true;
        QTest::newRow("remote: another https server")
            << "https://pay.example/w.js" << pos << pos + "/" << true;
        QTest::newRow("remote: websocket") << "ws://127.0.0.1:8000/ws" << pos << pos + "/" << true;
        QTest::newRow("remote: data and blob")
            << "data:image/png;base64,AA==" << pos << pos + "/" << true;
        QTest::newRow("shell loads the server") << pos + "/"
                                                << ""
                                                << "" << true;
        QTest::newRow("shell loads the launcher") << launcher << ""
                                                  << "" << true;
        QTest::newRow("launcher: its own file") << "varnelo://localhost/app.js"
                                                << "null" << launcher << true;
        QTest::newRow("launcher: Qt's resource") << "qrc:///qtwebchannel/qwebchannel.js"
                                                 << "null" << launcher << false;
        QTest::newRow("launcher: the web") << pos + "/x.js"
                                           << "null" << launcher << false;
    }

    void request_rule() {
        QFETCH(QString, target);
        QFETCH(QString, initiator);
        QFETCH(QString, first_party);
        QFETCH(bool, allowed);
        QCOMPARE(app::request_allowed(QUrl(target), QUrl(initiator), QUrl(first_party)), allowed);
    }

    // The environment variables the program removes before the engine starts: the engine's
    // whole family but the sandbox switch that runs as root need, and Chromium's key log.
    void engine_environment_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        QTest::newRow("switches") << "QTWEBENGINE_CHROMIUM_FLAGS" << true;
        QTest::newRow("debugging port") << "QTWEBENGINE_REMOTE_DEBUGGING" << true;
        QTest::newRow("debugging, any other") << "QTWEBENGINE_REMOTE_DEBUGGING_PIPE" << true;
        QTest::newRow("dictionaries") << "QTWEBENGINE_DICTIONARIES_PATH" << true;
        QTest::newRow("resources") << "QTWEBENGINE_RESOURCES_PATH" << true;
        QTest::newRow("helper process") << "QTWEBENGINEPROCESS_PATH" << true;
        QTest::newRow("TLS secrets to a file") << "SSLKEYLOGFILE" << true;
        QTest::newRow("sandbox off, for root") << "QTWEBENGINE_DISABLE_SANDBOX" << false;
        QTest::newRow("not the engine's") << "QT_QPA_PLATFORM" << false;
        QTest::newRow("prefix only inside") << "MY_QTWEBENGINE_X" << false;
    }

    void engine_environment() {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QCOMPARE(app::is_engine_environment_variable(name.toStdString()), removed);
    }

    // A remote page asks for Qt's resources and local files in every way a page can; it gets
    // none of them.
    void remote_page_loads_no_resource_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("script from qrc:")
            << QByteArray(
                   "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
                   "<script>report('qwebchannel=' + typeof QWebChannel);</script>")
            << QByteArray("qwebchannel=undefined");
        QTest::newRow("script from qrc: in a sandboxed frame")
            << QByteArray(
                   "<script>addEventListener('message', function (e) {"
                   "  report('frame=' + e.data); });</script>"
                   "<iframe sandbox='allow-scripts' srcdoc=\""
                   "<script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
                   "<script>parent.postMessage(typeof QWebChannel, '*');</script>"
                   "\"></iframe>")
            << QByteArray("frame=undefined");
        QTest::newRow("stylesheet from qrc:")
            << QByteArray(
                   "<link rel='stylesheet' href='qrc:///builtin/styles.css'"
                   " onload=\"report('css=loaded')\" onerror=\"report('css=refused')\">")
            << QByteArray("css=refused");
        QTest::newRow("image from file:")
            << QByteArray(
                   "<img src='file:///usr/share/icons/hicolor/16x16/apps/"
                   "com.tessivar.varnelo.png'"
                   " onload=\"report('file=loaded')\" onerror=\"report('file=refused')\">")
            << QByteArray("file=refused");
    }

    void remote_page_loads_no_resource() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        server_.clear_log();
        QVERIFY(!show_remote(body, false).isEmpty());
        QVERIFY2(wait_for_report(expected), reports().join(" | ").constData());
        for (const QByteArray& r : reports()) {
            QVERIFY2(!r.contains("function") && !r.contains("loaded"), r.constData());
        }
    }

    void redirect_to_qrc_shows_no_launcher_data() {
        QTest::addColumn<bool>("by_page");
        QTest::newRow("the shell's navigation redirected") << false;
        QTest::newRow("the page's navigation redirected") << true;
    }

    // The server sends the window to Qt's copy of the launcher; it must not get there.
    void redirect_to_qrc_shows_no_launcher() {
        QFETCH(bool, by_page);
        RedirectServer redirect("qrc:///builtin/index.html");
        QVERIFY(redirect.start());
        if (by_page) {
            QVERIFY(!show_remote("<p>till</p>", false).isEmpty());
        }
        std::optional<QSignalSpy> finished;
        if (by_page) {
            finished.emplace(main_window()->current_page(), &QWebEnginePage::loadFinished);
            main_window()->current_page()->runJavaScript(
                QString("location.href = '%1'").arg(redirect.url()));
        } else {
            QVERIFY(app::connect_to_server(*shell_, redirect.url().toStdString(), false).ok());
            finished.emplace(main_window()->current_page(), &QWebEnginePage::loadFinished);
        }
        QWebEnginePage* page = main_window()->current_page();
        QTRY_VERIFY_WITH_TIMEOUT(redirect.requests() >= 1, 30000);
        // Once the engine is done with the redirect, the window shows anything but the
        // launcher: no form, no qrc: address.
        QTRY_VERIFY_WITH_TIMEOUT(!finished->isEmpty(), 30000);
        QVERIFY2(!page->url().toString().startsWith("qrc:"), qPrintable(page->url().toString()));
        const QString form = evaluate_async(
            page, "String(!!document.getElementById('server-url')) + ' ' + location.protocol");
        QVERIFY2(form.contains("false") && !form.contains("qrc"), qPrintable(form));
    }

    // The engine is handed the address's serialisation itself. What the server sees is that
    // text as the engine canonicalises any address it is given (Chromium writes '|' in a path
    // as %7C and %41 as 'A'): the same text once decoded, and never a re-escaped '%'.
    void exact_address_reaches_the_server_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("bar, stray percent, caret") << "/a|b%zz^c?q=%zz|";
        QTest::newRow("escapes beside a stray percent") << "/x%5Ey%41/%?v=%5E%zz";
        QTest::newRow("plain") << "/till/7?lane=2&x=%20";
    }

    void exact_address_reaches_the_server() {
        QFETCH(QString, path);
        const std::optional<core::Url> parsed = core::parse_url(
            QString("http://127.0.0.1:%1%2").arg(server_.port()).arg(path).toStdString());
        QVERIFY(parsed);
        const QByteArray expected =
            QByteArray::fromStdString(parsed->pathname() + parsed->search());
        server_.clear_log();
        const core::Expected<void> connected =
            app::connect_to_server(*shell_, parsed->href(), false);
        QVERIFY2(connected.ok(), connected.ok() ? "" : connected.error().c_str());
        QByteArray requested;
        QVERIFY(wait_until(
            [&] {
                for (const test::HttpRequest& r : server_.requests()) {
                    if (r.path != "/favicon.ico") {
                        requested = r.path;
                        return true;
                    }
                }
                return false;
            },
            30000));
        QCOMPARE(decode_valid_escapes(requested), decode_valid_escapes(expected));
        QCOMPARE(requested.count("%25"), expected.count("%25"));
        // The query is left as it is.
        QCOMPARE(requested.mid(requested.indexOf('?')), expected.mid(expected.indexOf('?')));
        // The address is where the window's history starts: neither the way there nor the
        // pages before are anywhere to go back to.
        QWebEnginePage* page = main_window()->current_page();
        QVERIFY(wait_until(
            [&] { return page->url().scheme() == "http" && page->history()->count() == 1; },
            30000));
        QVERIFY(!page->history()->canGoBack());
    }

    // Hosts that the URL Standard accepts but the engine's URL class cannot hold: refused with
    // the address error before anything is saved or any window changes.
    void unnavigable_host_is_refused_before_saving_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("exclamation mark") << "http://a!b:8000";
        QTest::newRow("empty label") << "a..b:8000";
        QTest::newRow("empty punycode label") << "http://xn--.x/";
    }

    void unnavigable_host_is_refused_before_saving() {
        QFETCH(QString, address);
        test::write_config_file("{\"server_url\": \"http://keep.example\", \"kiosk\": false}");
        const QByteArray before = test::read_config_file();
        main_window()->show_launcher();
        QVERIFY(
            test::wait_for_url(main_window()->current_page(), "varnelo://localhost/index.html"));
        QVERIFY(core::parse_url(core::normalize_server_url(address.toStdString())));

        const core::Expected<void> connected =
            app::connect_to_server(*shell_, address.toStdString(), true);
        QVERIFY(!connected.ok());
        QCOMPARE(QString::fromStdString(connected.error()), QString("Invalid address"));
        QCOMPARE(test::read_config_file(), before);
        QVERIFY(main_window()->shows_launcher());
        QVERIFY(!main_window()->is_fullscreen());
        QVERIFY(main_window()->is_decorated());
    }

    // Files dragged from the desktop never reach the page; dragged text still does.
    void dropped_files_never_reach_the_page() {
        QVERIFY(!show_remote(R"H(
            <style>html, body { margin: 0; height: 100%; }</style>
            <script>
              var over = false;
              addEventListener('dragover', function (e) {
                e.preventDefault();
                if (!over) { over = true; report('dragover'); }
              });
              addEventListener('drop', function (e) {
                e.preventDefault();
                var dt = e.dataTransfer;
                report((dt.files.length ? 'drop=files:' + dt.files.length : 'drop=text:' +
                        dt.getData('text/plain')));
              });
            </script>)H",
                             false)
                     .isEmpty());
        server_.clear_log();
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("card number 4111 1111 1111 1111");
        file.close();

        // Chromium 122 drops only once the page has answered a dragover (the answer comes back
        // asynchronously); so the text's drop waits for it. The files' events never reach the
        // engine at all.
        const auto drag = [&](const QMimeData& mime, bool wait_for_page) {
            QWidget* target = render_widget();
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &move);
            if (wait_for_page) {
                QVERIFY2(wait_for_report("dragover"), reports().join(" | ").constData());
                QDragMoveEvent again(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(target, &again);
            }
            QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &drop);
        };
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(file.fileName())});
        drag(files, false);
        // Then text, which the page does get: once it is there, the files would be too.
        QMimeData text;
        text.setText("sku-1234");
        drag(text, true);
        QVERIFY2(wait_for_report("drop=text:sku-1234"), reports().join(" | ").constData());
        for (const QByteArray& r : reports()) {
            QVERIFY2(!r.startsWith("drop=files"), r.constData());
        }
    }

    void context_menu_data() {
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("windowed") << false;
        QTest::newRow("kiosk") << true;
    }

    // Kiosk: no menu at all. Windowed: the engine's menu without the entries that lead
    // nowhere in this shell.
    void context_menu() {
        QFETCH(bool, kiosk);
        QVERIFY(!show_remote("<p style='height: 2000px'>till</p>", kiosk).isEmpty());
        QWebEngineView* view = main_window()->view();
        QTRY_VERIFY(main_window()->is_fullscreen() == kiosk);
        const QPoint at(40 + page_counter_, 60 + page_counter_);
        // The request reaches the shell, which then shows its menu or none, at once.
        QVERIFY(click_until(Qt::RightButton, at, [&] {
            const QWebEngineContextMenuRequest* request = view->lastContextMenuRequest();
            return request && request->position() == at;
        }));
        QCoreApplication::processEvents();
        const QList<QMenu*> menus = visible_menus();
        if (kiosk) {
            QVERIFY(menus.isEmpty());
            return;
        }
        QCOMPARE(menus.size(), 1);
        QStringList entries;
        for (const QAction* a : menus.first()->actions()) {
            if (a->isVisible() && !a->isSeparator()) {
                entries << a->text();
            }
        }
        QWebEnginePage* page = main_window()->current_page();
        QVERIFY2(entries.contains(page->action(QWebEnginePage::Reload)->text()),
                 qPrintable(entries.join(", ")));
        for (const auto unwanted : {QWebEnginePage::SavePage, QWebEnginePage::ViewSource,
                                    QWebEnginePage::InspectElement}) {
            QVERIFY2(!entries.contains(page->action(unwanted)->text()),
                     qPrintable(entries.join(", ")));
        }
    }

    void history_data() {
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("windowed") << false;
        QTest::newRow("kiosk") << true;
    }

    // Windowed, the Back action goes back. At the till, neither the action nor the mouse's
    // back and forward buttons nor the keyboard do anything.
    void history() {
        QFETCH(bool, kiosk);
        const QByteArray listener =
            "<style>html,body{height:100%}</style><script>addEventListener('mousedown',"
            " function (e) { report('down=' + e.button); });</script>";
        // The second page is reached by a click, as a cashier would: the engine skips
        // entries a page made without a user's gesture when going back.
        const QByteArray first = show_remote(
            listener + "<a href='/second' style='display:block;height:100%'>next</a>", kiosk);
        QVERIFY(!first.isEmpty());
        server_.set_page("/second",
                         "<!doctype html><title>second</title>" + kReport + listener + "second");
        QWebEnginePage* page = main_window()->current_page();
        QVERIFY(click_until(Qt::LeftButton, render_widget()->rect().center(), [&] {
            return evaluate_async(page, "location.pathname + ' ' + document.readyState")
                .contains("/second complete");
        }));
        QTRY_VERIFY(page->action(QWebEnginePage::Back)->isEnabled());
        const QPoint at = render_widget()->rect().center();
        if (!kiosk) {
            page->action(QWebEnginePage::Back)->trigger();
            QVERIFY(wait_until([&] { return page->url() == QUrl(server_.url(first)); }, 30000));
            return;
        }
        server_.clear_log();
        click(Qt::BackButton, at);
        click(Qt::ForwardButton, at);
        page->action(QWebEnginePage::Back)->trigger();
        page->triggerAction(QWebEnginePage::Back);
        QTest::keyClick(render_widget(), Qt::Key_Left, Qt::AltModifier);
        // A left click after them, seen by the page: the input before it has been handled.
        QVERIFY(click_until(Qt::LeftButton, at, [&] { return reports().contains("down=0"); }));
        QVERIFY(!wait_until(
            [&] { return server_.count(first) > 0 || page->url() != QUrl(server_.url("/second")); },
            3000));
        QVERIFY2(!reports().contains("down=3") && !reports().contains("down=4"),
                 reports().join(" | ").constData());
    }

    void zoom_stays_at_100_percent_data() {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("Ctrl+wheel") << "wheel";
        QTest::newRow("pinch on a touch pad") << "pad";
        QTest::newRow("pinch on a touch screen") << "screen";
    }

    // Ctrl+wheel and pinches leave the page at its own size, as the zoom keys do.
    void zoom_stays_at_100_percent() {
        QFETCH(QString, gesture);
        QVERIFY(!show_remote("<div style='height: 5000px'>tall</div>", false).isEmpty());
        QWebEnginePage* page = main_window()->current_page();
        page->setZoomFactor(1.0);
        QWidget* target = render_widget();
        const QPointF at = target->rect().center();
        const QPointF global = target->mapToGlobal(at);
        if (gesture == "wheel") {
            for (int i = 0; i < 3; ++i) {
                QWheelEvent zoom(at, global, QPoint(), QPoint(0, 120), Qt::NoButton,
                                 Qt::ControlModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(target, &zoom);
            }
        } else if (gesture == "pad") {
            const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
            for (const auto& [type, value] : {std::pair{Qt::BeginNativeGesture, 0.0},
                                              {Qt::ZoomNativeGesture, 0.5},
                                              {Qt::ZoomNativeGesture, 0.5},
                                              {Qt::EndNativeGesture, 0.0}}) {
                QNativeGestureEvent pinch(type, pad, 2, at, at, global, value, QPointF());
                QCoreApplication::sendEvent(target, &pinch);
            }
        } else {
            static QPointingDevice* screen =
                QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
            const QPoint c = at.toPoint();
            QTest::touchEvent(target, screen)
                .press(0, c - QPoint(40, 0))
                .press(1, c + QPoint(40, 0));
            for (int step = 1; step <= 10; ++step) {
                QTest::touchEvent(target, screen)
                    .move(0, c - QPoint(40 + 20 * step, 0))
                    .move(1, c + QPoint(40 + 20 * step, 0));
            }
            QTest::touchEvent(target, screen)
                .release(0, c - QPoint(240, 0))
                .release(1, c + QPoint(240, 0));
        }
        // A plain wheel after the gesture scrolls the page; once it has, a zoom would have come.
        // (Sent again if the engine dropped it while the window was still settling.)
        bool scrolled = false;
        for (int attempt = 0; attempt < 5 && !scrolled; ++attempt) {
            QWheelEvent scroll(at, global, QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(target, &scroll);
            scrolled = wait_until([&] { return page->scrollPosition().y() > 0; }, 6000);
        }
        QVERIFY(scrolled);
        QCoreApplication::processEvents();
        QCOMPARE(page->zoomFactor(), 1.0);
        QCOMPARE(evaluate_async(page, "window.visualViewport.scale"),
                 QString("{\"ok\":true,\"value\":1}"));
    }

    void file_picker_data() {
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("windowed") << false;
        QTest::newRow("kiosk") << true;
    }

    // At the till the picker can only pick: no rename, delete or new folder.
    void file_picker() {
        QFETCH(bool, kiosk);
        QVERIFY(!show_remote("<style>html,body{margin:0;height:100%}"
                             "input{position:fixed;inset:0;width:100%;height:100%}</style>"
                             "<input type=file>",
                             kiosk)
                     .isEmpty());
        QTRY_VERIFY(main_window()->is_fullscreen() == kiosk);
        // The picker runs its own loop inside the engine's callback; it is inspected and
        // dismissed from a timer that runs in that loop.
        struct Seen {
            bool shown = false;
            bool read_only = false;
            bool native = true;
            bool new_folder = true;
        };
        Seen seen;
        QTimer probe;
        probe.setInterval(50);
        connect(&probe, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            seen.shown = true;
            seen.read_only = dialog->testOption(QFileDialog::ReadOnly);
            seen.native = !dialog->findChild<QToolButton*>("newFolderButton");
            if (const auto* button = dialog->findChild<QToolButton*>("newFolderButton")) {
                seen.new_folder = button->isEnabled();
            }
            probe.stop();
            dialog->reject();
        });
        probe.start();
        QVERIFY(click_until(Qt::LeftButton, render_widget()->rect().center(),
                            [&] { return seen.shown; }));
        QVERIFY(!seen.native);
        QCOMPARE(seen.read_only, kiosk);
        QCOMPARE(seen.new_folder, !kiosk);
    }

    void picker_hands_over_no_settings_data() {
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<QString>("pick");  // under the test's home
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a file of the shop") << true << "shop/prices.csv" << false << false;
        QTest::newRow("windowed, a file of the shop")
            << false << "shop/prices.csv" << false << false;
        QTest::newRow("the till's settings") << true << "<settings>/terminal.json" << false << true;
        QTest::newRow("windowed, the till's settings")
            << false << "<settings>/terminal.json" << false << true;
        QTest::newRow("a link to them") << true << "link.json" << false << true;
        QTest::newRow("a folder around them") << true << "<settings>/.." << true << true;
        QTest::newRow("a folder of the shop") << true << "shop" << true << false;
    }

    // terminal.json holds the operator PIN's hash: a page that talks the cashier into picking
    // it, or a folder around it, gets nothing, whatever name it is picked by. The file of the
    // shop picked next is then the only one the page ever had.
    void picker_hands_over_no_settings() {
        QFETCH(bool, kiosk);
        QFETCH(QString, pick);
        QFETCH(bool, folder);
        QFETCH(bool, refused);
        const QString settings = test::config_dir_path();
        QVERIFY(QDir().mkpath(settings));
        QFile terminal(settings + "/terminal.json");
        QVERIFY(terminal.open(QIODevice::WriteOnly));
        terminal.write("{}");
        terminal.close();
        const QString home = QDir::homePath();
        QVERIFY(QDir().mkpath(home + "/shop"));
        QFile prices(home + "/shop/prices.csv");
        QVERIFY(prices.open(QIODevice::WriteOnly));
        prices.write("coffee;3.00\n");
        prices.close();
        QFile::remove(home + "/link.json");
        QVERIFY(QFile::link(settings + "/terminal.json", home + "/link.json"));
        QVERIFY(!show_remote("<style>html,body{margin:0;height:100%}"
                             "input{position:fixed;inset:0;width:100%;height:100%}</style>"
                             "<input type=file " +
                                 QByteArray(folder ? "webkitdirectory" : "multiple") +
                                 "><script>const picks = [];"
                                 "document.querySelector('input').addEventListener('change',"
                                 " (e) => picks.push([...e.target.files].map((f) =>"
                                 " f.webkitRelativePath || f.name).join(',')));</script>",
                             kiosk)
                     .isEmpty());
        QTRY_VERIFY(main_window()->is_fullscreen() == kiosk);
        // The cashier's pick, typed into the picker's name field in its own loop.
        const auto choose = [&](const QString& path) {
            bool picked = false;
            QTimer cashier;
            cashier.setInterval(100);
            connect(&cashier, &QTimer::timeout, this, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
                if (!name) {
                    return;
                }
                cashier.stop();
                name->setText(path);
                picked = true;
                static_cast<QDialog*>(dialog)->accept();
            });
            cashier.start();
            return click_until(Qt::LeftButton, render_widget()->rect().center(),
                               [&] { return picked; }) &&
                   wait_until([] { return !QApplication::activeModalWidget(); }, 20000);
        };
        const QString path =
            pick.startsWith("<settings>") ? settings + pick.mid(10) : home + "/" + pick;
        QVERIFY(choose(path));
        if (refused) {
            QTRY_VERIFY_WITH_TIMEOUT(!app::current_notice(main_window()).isEmpty(), 20000);
            QVERIFY(choose(home + (folder ? "/shop" : "/shop/prices.csv")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(evaluate_async(main_window()->current_page(), "picks"),
                                  QString("{\"ok\":true,\"value\":[\"%1\"]}")
                                      .arg(folder ? "shop/prices.csv" : "prices.csv"),
                                  20000);
    }

    void popup_follows_the_till_lockdown_data() {
        QTest::addColumn<bool>("kiosk");
        QTest::newRow("windowed") << false;
        QTest::newRow("kiosk") << true;
    }

    // A window the POS page opens has the till's rules: in kiosk mode no context menu and a
    // picker that only picks, and when the till changes mode, the popup changes with it.
    void popup_follows_the_till_lockdown() {
        QFETCH(bool, kiosk);
        server_.set_page("/popup-picker",
                         "<!doctype html><title>popup</title>"
                         "<style>html,body{margin:0;height:100%}"
                         "input{position:fixed;inset:0;width:100%;height:100%}</style>"
                         "<input type=file>");
        QVERIFY(!show_remote("<p>till</p>", kiosk).isEmpty());
        QTRY_VERIFY(main_window()->is_fullscreen() == kiosk);
        const QString url = server_.url("/popup-picker");
        QCOMPARE(evaluate_async(main_window()->current_page(), "!!window.open('" + url + "')"),
                 QString("{\"ok\":true,\"value\":true}"));
        app::ShellWindow* popup = nullptr;
        QVERIFY(wait_until(
            [&] {
                for (const QString& label : shell_->window_labels()) {
                    app::ShellWindow* w = shell_->find_window(label);
                    if (label.startsWith("popup") && w && w->current_page()->url() == QUrl(url)) {
                        popup = w;
                        return true;
                    }
                }
                return false;
            },
            30000));
        QVERIFY(test::wait_for_url(popup->current_page(), url));
        QWebEngineView* view = popup->view();
        const auto target = [&] { return view->focusProxy() ? view->focusProxy() : view; };

        // The context menu: none at the till, the trimmed one windowed.
        const QPoint at(30 + page_counter_, 40 + page_counter_);
        bool asked = false;
        for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
            QTest::mousePress(target(), Qt::RightButton, Qt::NoModifier, at);
            QTest::mouseRelease(target(), Qt::RightButton, Qt::NoModifier, at);
            asked = wait_until(
                [&] {
                    const QWebEngineContextMenuRequest* r = view->lastContextMenuRequest();
                    return r && r->position() == at;
                },
                6000);
        }
        QVERIFY(asked);
        QCoreApplication::processEvents();
        QCOMPARE(visible_menus().size(), kiosk ? 0 : 1);
        for (QMenu* menu : visible_menus()) {
            menu->close();
        }

        // The picker, inspected and dismissed from a timer in its own loop.
        bool shown = false;
        bool read_only = false;
        QTimer probe;
        probe.setInterval(50);
        connect(&probe, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                shown = true;
                read_only = dialog->testOption(QFileDialog::ReadOnly);
                probe.stop();
                dialog->reject();
            }
        });
        probe.start();
        for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
            QTest::mouseClick(target(), Qt::LeftButton, Qt::NoModifier, target()->rect().center());
            wait_until([&] { return shown; }, 6000);
        }
        QVERIFY(shown);
        QCOMPARE(read_only, kiosk);

        // The till changes mode; its popup's rules change with it.
        app::apply_window_mode(*main_window(), !kiosk);
        QCOMPARE(app::kiosk_lockdown(view), !kiosk);
        popup->close();
    }
};

// As the shell's own main does, the engine gets the pinch switch through the application's
// arguments; the test functions and options stay QtTest's.
int main(int argc, char** argv) {
    QTemporaryDir home;
    test::prepare_test_process_environment(home);
    app::register_builtin_scheme();
    std::vector<char*> qt_argv = app::application_arguments(argv[0]);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;
    QApplication qt_app(qt_argc, qt_argv.data());
    qt_app.setQuitOnLastWindowClosed(false);
    PageBoundaryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_page_boundary.moc"
