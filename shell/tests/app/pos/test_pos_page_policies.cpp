// What the shell answers for the POS page beyond drawing it: the certificate page for the
// shop's own certificate (no bridge on it) and the way past it, notifications, fullscreen
// requests and the clipboard, each by the saved server's origin and terminal.json.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/assembly.h"
#include "app/window/application.h"
#include "app/window/engine_switches.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_certificate.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;

namespace {

QString ok_value(const QString& json_value) {
    return "{\"ok\":true,\"value\":" + json_value + "}";
}

void write_terminal_file(const QByteArray& bytes) {
    QFile f(test::config_dir_path() + "/terminal.json");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void save_server(const QString& url) {
    test::write_config_file("{\"server_url\": \"" + url.toUtf8() + "\", \"kiosk\": false}");
}

constexpr const char* BUTTON_PAGE = R"HTML(<!doctype html><title>POS</title>
<style>html, body { margin: 0; height: 100%; } button { width: 100%; height: 100%; }</style>
<button id="b" onclick="document.documentElement.requestFullscreen()
    .then(() => { document.title = 'full'; }, (e) => { document.title = e.name; })">Full</button>)HTML";

// The same button, saying first that it was pressed.
constexpr const char* ASKING_PAGE = R"HTML(<!doctype html><title>POS</title>
<style>html, body { margin: 0; height: 100%; } button { width: 100%; height: 100%; }</style>
<button id="b" onclick="document.title = 'asked'; document.documentElement.requestFullscreen()
    .then(() => { document.title = 'full'; }, (e) => { document.title = e.name; })">Full</button>)HTML";

}  // namespace

class PosPagePoliciesTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;
    QTemporaryDir machine_;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    QWebEnginePage* page() const { return main_window()->current_page(); }
    QString eval(const QString& expression) { return evaluate_async(page(), expression); }

    void open(const QString& url) {
        QVERIFY(main_window()->navigate(QUrl(url)).ok());
        QVERIFY(test::wait_for_url(page(), url));
    }

    // The certificate page comes on a page object of its own, swapped into the view.
    bool wait_for_certificate_page() {
        const QString prefix = "varnelo://localhost/certificate.html#";
        return test::wait_until([&] { return page()->url().toString().startsWith(prefix); },
                                30000) &&
               test::wait_for_url(page(), prefix);
    }

    // A click the page counts as the user's own gesture.
    void click_page() {
        QWidget* target = main_window()->view()->focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

    // Clicks the middle of `window`'s page until `done` holds: a click that lands while a new
    // window is still being laid out is dropped by the engine.
    static bool click_until(app::ShellWindow* window, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QWidget* target = window->view()->focusProxy();
            if (target) {
                QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
            }
            if (test::wait_until(done, 5000)) {
                return true;
            }
        }
        return false;
    }

    // The popup window showing `url` once its document is there; null when none comes.
    app::ShellWindow* wait_for_popup(const QString& url) {
        app::ShellWindow* found = nullptr;
        test::wait_until(
            [&] {
                for (const QString& label : shell_->window_labels()) {
                    app::ShellWindow* w = shell_->find_window(label);
                    if (w && label.startsWith("popup") && w->current_page() &&
                        w->current_page()->url() == QUrl(url)) {
                        found = w;
                        return true;
                    }
                }
                return false;
            },
            30000);
        return found && test::wait_for_url(found->current_page(), url) ? found : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
        QVERIFY(test::wait_for_url(page(), "varnelo://localhost/"));
    }

    void cleanupTestCase() { delete shell_; }

    void init() { QFile::remove(test::config_dir_path() + "/terminal.json"); }

    // A popup left open by a failed case would take the notices and the focus of the next.
    void cleanup() {
        for (const QString& label : shell_->window_labels()) {
            if (label.startsWith("popup")) {
                shell_->find_window(label)->close();
            }
        }
        QTRY_VERIFY(std::ranges::none_of(shell_->window_labels(), [](const QString& label) {
            return label.startsWith("popup");
        }));
    }

    // A link out of the POS app opens in a window of its own, so the till's window stays on
    // the POS; a script navigation, a form post or a link within the app stays in place.
    void links_out_of_the_app_data() {
        QTest::addColumn<QString>("target");  // "other" or "pos"
        QTest::addColumn<QString>("how");     // "click", "script" or "form"
        QTest::addColumn<bool>("in_popup");
        QTest::newRow("link to another origin") << "other"
                                                << "click" << true;
        QTest::newRow("link within the app") << "pos"
                                             << "click" << false;
        QTest::newRow("script navigation") << "other"
                                           << "script" << false;
        QTest::newRow("form post") << "other"
                                   << "form" << false;
    }

    void links_out_of_the_app() {
        QFETCH(QString, target);
        QFETCH(QString, how);
        QFETCH(bool, in_popup);
        test::TestHttpServer pos;
        test::TestHttpServer other;
        QVERIFY(pos.start());
        QVERIFY(other.start());
        save_server(pos.url(""));
        const QString address = (target == "pos" ? pos : other).url("/next");
        (target == "pos" ? pos : other).set_page("/next", "<!doctype html><title>Next</title>");
        pos.set_page("/", QString("<!doctype html><title>POS</title><style>html, body, a, form, "
                                  "button { display: block; margin: 0; width: 100%; height: "
                                  "100%; }</style><a id=a href='%1'>out</a>"
                                  "<form id=f method=post action='%1'></form>")
                              .arg(address)
                              .toUtf8());
        open(pos.url("/"));
        if (how == "click") {
            click_page();
        } else if (how == "script") {
            page()->runJavaScript(QString("location = '%1'").arg(address));
        } else {
            page()->runJavaScript("f.submit()");
        }
        const auto popup_at = [&]() -> QWebEnginePage* {
            for (const QString& label : shell_->window_labels()) {
                if (app::ShellWindow* w = shell_->find_window(label);
                    w && label.startsWith("popup") && w->current_page()->url() == QUrl(address)) {
                    return w->current_page();
                }
            }
            return nullptr;
        };
        if (in_popup) {
            QTRY_VERIFY_WITH_TIMEOUT(popup_at() != nullptr, 30000);
            QCOMPARE(page()->url(), QUrl(pos.url("/")));
            for (const QString& label : shell_->window_labels()) {
                if (label.startsWith("popup")) {
                    shell_->find_window(label)->close();
                }
            }
        } else {
            QVERIFY(test::wait_for_url(page(), address));
            QVERIFY(popup_at() == nullptr);
        }
    }

    void certificate_page_then_the_trusted_server() {
        const test::TestCertificate certificate =
            test::make_self_signed_certificate(machine_.path());
        QVERIFY(!certificate.certificate_file.isEmpty());
        test::TestHttpServer server;
        server.use_tls(certificate.server_configuration());
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title>");
        save_server(server.url(""));

        QVERIFY(main_window()->navigate(QUrl(server.url("/"))).ok());
        QVERIFY(wait_for_certificate_page());
        QTRY_COMPARE(eval("[document.getElementById('problem').textContent,"
                          " document.getElementById('fingerprint').textContent,"
                          " document.getElementById('address').textContent]"),
                     ok_value("[\"The POS Server's certificate is not signed by an authority "
                              "this terminal trusts.\",\"" +
                              certificate.fingerprint() + "\",\"" + server.url("/") + "\"]"));
        QCOMPARE(eval("[getComputedStyle(document.getElementById('how-to-trust')).display,"
                      " getComputedStyle(document.getElementById('not-pos-server')).display,"
                      " document.querySelectorAll('button, a[href], form').length]"),
                 ok_value("[\"block\",\"none\",0]"));
        // The shell's own document, yet with nothing of the bridge in it.
        QCOMPARE(eval("[location.origin, typeof window.varnelo, typeof window.qt,"
                      " typeof window.QWebChannel]"),
                 ok_value("[\"varnelo://localhost\",\"undefined\",\"undefined\",\"undefined\"]"));
        QVERIFY(!main_window()->shows_launcher());
        QCOMPARE(server.count("/"), 0);

        // The fingerprint belongs to the POS Server's host: the same certificate served under
        // another name is refused, and that page says it is not the POS Server.
        save_server("https://localhost:1");
        QVERIFY(main_window()->navigate(QUrl(server.url("/?other"))).ok());
        QVERIFY(wait_for_certificate_page());
        QTRY_COMPARE(eval("[getComputedStyle(document.getElementById('how-to-trust')).display,"
                          " getComputedStyle(document.getElementById('not-pos-server')).display]"),
                     ok_value("[\"none\",\"block\"]"));
        save_server(server.url(""));

        // Trusted in the terminal's file (here in its bare lower-case spelling), the same server
        // opens at the next connection; the certificate page is gone with it.
        write_terminal_file("{\"trusted_certificates\": [\"" +
                            certificate.fingerprint().remove(':').toLower().toUtf8() + "\"]}");
        QVERIFY(main_window()->navigate(QUrl(server.url("/"))).ok());
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/"), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QString("POS"), 30000);
        QTRY_COMPARE(main_window()->view()->findChildren<QWebEnginePage*>().size(), 0);
    }

    void bad_certificate_of_an_embedded_request_only_fails_data() {
        QTest::addColumn<QString>("body");
        const QString failed = "document.title = 'failed'";
        QTest::newRow("image") << "<img src='%1/logo.png' onerror=\"" + failed + "\">";
        QTest::newRow("fetch") << "<script>fetch('%1/api').then(() => { document.title = "
                                  "'loaded'; }, () => { " +
                                      failed + "; });</script>";
        QTest::newRow("frame") << "<iframe src='%1/' onload=\"" + failed + "\"></iframe>";
    }

    // Another port of the POS host with a certificate nobody trusts: what the page embeds from
    // there fails, and the till keeps its page in the middle of a sale.
    void bad_certificate_of_an_embedded_request_only_fails() {
        QFETCH(QString, body);
        const test::TestCertificate certificate =
            test::make_self_signed_certificate(machine_.path());
        QVERIFY(!certificate.certificate_file.isEmpty());
        test::TestHttpServer untrusted;
        untrusted.use_tls(certificate.server_configuration());
        QVERIFY(untrusted.start());
        test::TestHttpServer pos;
        QVERIFY(pos.start());
        pos.set_page("/",
                     ("<!doctype html><title>POS</title>" + body.arg(untrusted.url(""))).toUtf8());
        save_server(pos.url(""));

        open(pos.url("/"));
        QWebEnginePage* till = page();
        QTRY_COMPARE_WITH_TIMEOUT(till->title(), QString("failed"), 30000);
        // Once more through the event loop: a certificate page would be there by now.
        QCOMPARE(eval("location.href"), ok_value("\"" + pos.url("/") + "\""));
        QCOMPARE(page(), till);
        QCOMPARE(untrusted.requests().size(), 0);
    }

    // The till's barcode camera, granted in terminal.json; the microphone, not granted, is
    // refused. The engine's fake capture device stands in for the camera (see main).
    void camera_by_grant() {
        test::TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title>");
        save_server(server.url(""));
        write_terminal_file(R"({"grant": ["camera"]})");
        open(server.url("/"));
        QCOMPARE(eval("navigator.mediaDevices.getUserMedia({video: true}).then("
                      " (s) => 'granted-' + s.getVideoTracks().length, (e) => e.name)"),
                 ok_value("\"granted-1\""));
        QCOMPARE(eval("navigator.mediaDevices.getUserMedia({audio: true}).then("
                      " () => 'granted', (e) => e.name)"),
                 ok_value("\"NotAllowedError\""));
    }

    void grants_only_under_the_pos_page_data() {
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("answer");
        QTest::newRow("a POS frame in the POS page") << "pos"
                                                     << "granted-1";
        QTest::newRow("a POS frame in a popup of another origin") << "popup"
                                                                  << "NotAllowedError";
        QTest::newRow("a POS frame in another origin's page in the till's window")
            << "main"
            << "NotAllowedError";
    }

    // A grant is for the POS app: the frame that asks and the window's top document are both
    // of the POS origin.
    void grants_only_under_the_pos_page() {
        QFETCH(QString, top);
        QFETCH(QString, answer);
        test::TestHttpServer pos;
        test::TestHttpServer other;
        QVERIFY(pos.start());
        QVERIFY(other.start());
        pos.set_page("/", "<!doctype html><title>POS</title>");
        pos.set_page("/camera", R"HTML(<!doctype html><script>
            navigator.mediaDevices.getUserMedia({video: true}).then(
                (s) => parent.postMessage('granted-' + s.getVideoTracks().length, '*'),
                (e) => parent.postMessage(e.name, '*'));
            </script>)HTML");
        const QByteArray host =
            "<!doctype html><title>host</title><script>"
            "addEventListener('message', (e) => { document.title = e.data; });"
            "</script><iframe allow='camera' src='" +
            pos.url("/camera").toUtf8() + "'></iframe>";
        pos.set_page("/host", host);
        other.set_page("/host", host);
        save_server(pos.url(""));
        write_terminal_file(R"({"grant": ["camera"]})");

        QWebEnginePage* target = nullptr;
        app::ShellWindow* popup = nullptr;
        if (top == "pos") {
            open(pos.url("/host"));
            target = page();
        } else if (top == "main") {
            open(other.url("/host"));
            target = page();
        } else {
            open(pos.url("/"));
            QCOMPARE(eval("!!window.open('" + other.url("/host") + "')"), ok_value("true"));
            popup = wait_for_popup(other.url("/host"));
            QVERIFY(popup);
            target = popup->current_page();
        }
        // Before its document sets a title, a page's title is its address.
        QTRY_COMPARE_WITH_TIMEOUT(target->title(), answer, 30000);
    }

    void notifications_when_granted_become_notices() {
        // The engine remembers an origin's answer for the rest of the run: a fresh origin each.
        test::TestHttpServer refused;
        test::TestHttpServer granted;
        QVERIFY(refused.start());
        QVERIFY(granted.start());
        refused.set_page("/", "<!doctype html><title>POS</title>");
        granted.set_page("/", "<!doctype html><title>POS</title>");
        const QString notify =
            "Notification.requestPermission().then((p) => {"
            " if (p === 'granted') new Notification('Table 4', {body: 'Order "
            "ready'}); return p; })";

        save_server(refused.url(""));
        open(refused.url("/"));
        QCOMPARE(eval(notify), ok_value("\"denied\""));

        write_terminal_file(R"({"grant": ["notifications"]})");
        save_server(granted.url(""));
        open(granted.url("/"));
        QCOMPARE(eval(notify), ok_value("\"granted\""));
        QTRY_COMPARE(app::current_notice(main_window()), QString("Table 4: Order ready"));
    }

    void fullscreen_requests_data() {
        QTest::addColumn<bool>("window_fullscreen");
        QTest::newRow("windowed") << false;
        QTest::newRow("kiosk") << true;
    }

    void fullscreen_requests() {
        QFETCH(bool, window_fullscreen);
        test::TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", BUTTON_PAGE);
        save_server(server.url(""));
        app::ShellWindow* window = main_window();
        window->set_fullscreen(window_fullscreen);
        window->maximize();
        QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen() == window_fullscreen, 20000);
        open(server.url("/"));
        window->take_focus();

        click_page();
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QString("full"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen(), 20000);

        QCOMPARE(eval("document.exitFullscreen().then(() => !!document.fullscreenElement)"),
                 ok_value("false"));
        // Back to the state before the request: windowed and maximized, or still fullscreen.
        QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen() == window_fullscreen, 20000);
        if (!window_fullscreen) {
            QTRY_VERIFY_WITH_TIMEOUT(window->isMaximized(), 20000);
        }
        window->set_fullscreen(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFullScreen(), 20000);
    }

    void fullscreen_refused_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("another origin in the till's window") << "main";
        QTest::newRow("a popup of the POS origin") << "pos popup";
        QTest::newRow("a popup of another origin") << "other popup";
    }

    // A fullscreen window is frameless and above everything: only the POS page in the till's
    // own window may become one, never a popup that would then cover the till.
    void fullscreen_refused() {
        QFETCH(QString, where);
        test::TestHttpServer pos;
        test::TestHttpServer other;
        QVERIFY(pos.start());
        QVERIFY(other.start());
        pos.set_page("/", "<!doctype html><title>POS</title>");
        pos.set_page("/full", ASKING_PAGE);
        other.set_page("/full", ASKING_PAGE);
        save_server(pos.url(""));
        main_window()->set_fullscreen(false);
        QTRY_VERIFY_WITH_TIMEOUT(!main_window()->isFullScreen(), 20000);

        app::ShellWindow* window = main_window();
        if (where == "main") {
            open(other.url("/full"));
        } else {
            open(pos.url("/"));
            const QString url = (where == "pos popup" ? pos : other).url("/full");
            QCOMPARE(eval("!!window.open('" + url + "')"), ok_value("true"));
            window = wait_for_popup(url);
            QVERIFY(window);
        }
        QWebEnginePage* target = window->current_page();
        QVERIFY(click_until(window, [&] { return target->title() != "POS"; }));
        // The engine cannot turn a request down so that the page hears it: the page gets its
        // fullscreen inside the window and is taken out of it at once.
        QTRY_VERIFY_WITH_TIMEOUT(target->title() != "asked", 20000);
        QVERIFY(!window->isFullScreen() && !window->is_fullscreen());
        QTRY_COMPARE(evaluate_async(target, "!!document.fullscreenElement"), ok_value("false"));
        QVERIFY(!window->isFullScreen() && !window->is_fullscreen());
        QVERIFY(!main_window()->isFullScreen());
    }

    void clipboard_by_origin_and_grant() {
        test::TestHttpServer pos;
        test::TestHttpServer other;
        QVERIFY(pos.start());
        QVERIFY(other.start());
        pos.set_page("/", BUTTON_PAGE);
        other.set_page("/", BUTTON_PAGE);
        save_server(pos.url(""));
        const QString copy =
            "(() => { document.addEventListener('copy', (e) => { e.clipboardData.setData("
            "'text/plain', 'receipt-' + location.port); e.preventDefault(); }, {once: true});"
            " return document.execCommand('copy'); })()";
        const QString read = "navigator.clipboard.readText().then((t) => t, (e) => e.name)";
        // Reading needs a focused document: the till's window is the active one.
        main_window()->take_focus();
        QTRY_VERIFY_WITH_TIMEOUT(main_window()->isActiveWindow(), 20000);

        // Another origin may neither write nor read.
        QApplication::clipboard()->setText("from the till");
        open(other.url("/"));
        QCOMPARE(eval(copy), ok_value("false"));
        QCOMPARE(QApplication::clipboard()->text(), QString("from the till"));
        QCOMPARE(eval(read), ok_value("\"NotAllowedError\""));

        // The POS Server's origin writes; reading needs its grant.
        open(pos.url("/"));
        QCOMPARE(eval(copy), ok_value("true"));
        QTRY_COMPARE(QApplication::clipboard()->text(), "receipt-" + QString::number(pos.port()));
        QCOMPARE(eval(read), ok_value("\"NotAllowedError\""));

        write_terminal_file(R"({"grant": ["clipboard-read"]})");
        QApplication::clipboard()->setText("from the till");
        open(pos.url("/?granted"));
        QCOMPARE(eval(read), ok_value("\"from the till\""));
    }

    void clipboard_closed_to_frames_of_other_origins_data() {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QByteArray>("start");
        const QByteArray plain = "attack(document);";
        QTest::newRow("a frame of the POS origin") << false << plain;
        QTest::newRow("a frame of another origin") << true << plain;
        // document.open() takes every listener of the document and its window away.
        QTest::newRow("after document.open() and write()")
            << true << QByteArray("document.open(); document.write('<!doctype html><body>');"
                                  "attack(document);");
        QTest::newRow("after document.open(), built by hand")
            << true << QByteArray("document.open(); document.appendChild("
                                  "document.createElement('html')).appendChild("
                                  "document.createElement('body')); attack(document);");
        const QByteArray child = "const f = document.createElement('iframe');"
                                 "document.body.appendChild(f); const d = f.contentDocument;";
        QTest::newRow("in a blank frame of its own") << true << child + "attack(d);";
        QTest::newRow("in a blank frame of its own, after document.open()")
            << true << child + "d.open(); d.write('<body>'); attack(d);";
    }

    // The clipboard switches hold for the whole page; a frame of another origin inside the POS
    // page still neither writes the clipboard nor reads it, with no gesture and with the grant,
    // in every document it makes.
    void clipboard_closed_to_frames_of_other_origins() {
        QFETCH(bool, foreign);
        QFETCH(QByteArray, start);
        test::TestHttpServer pos;
        test::TestHttpServer other;
        QVERIFY(pos.start());
        QVERIFY(other.start());
        const QByteArray frame = R"HTML(<!doctype html><script>
            const attack = (doc) => {
              const t = doc.createElement('textarea');
              doc.body.appendChild(t);
              doc.addEventListener('copy', (e) => {
                  e.clipboardData.setData('text/plain', 'from ' + location.port);
                  e.preventDefault();
              });
              let pasted = '';
              doc.addEventListener('paste', (e) => { pasted = e.clipboardData.getData('text'); });
              const copied = doc.execCommand('copy');
              t.focus();
              doc.execCommand('paste');
              navigator.clipboard.readText().then((t) => t, (e) => e.name).then((read) =>
                  parent.postMessage([copied, pasted, t.value, read].join('|'), '*'));
            };
            addEventListener('load', () => setTimeout(() => { START }, 0));
            </script><body>)HTML";
        pos.set_page("/frame", QByteArray(frame).replace("START", start));
        other.set_page("/frame", QByteArray(frame).replace("START", start));
        const QString frame_url = (foreign ? other : pos).url("/frame");
        pos.set_page("/",
                     "<!doctype html><title>POS</title><script>"
                     "addEventListener('message', (e) => { document.title = e.data; });"
                     "</script><iframe src='" +
                         frame_url.toUtf8() + "'></iframe>");
        save_server(pos.url(""));
        write_terminal_file(R"({"grant": ["clipboard-read"]})");
        QApplication::clipboard()->setText("from the till");

        open(pos.url("/"));
        QTRY_VERIFY_WITH_TIMEOUT(page()->title().contains('|'), 30000);
        const QStringList seen = page()->title().split('|');
        if (foreign) {
            QCOMPARE(QApplication::clipboard()->text(), QString("from the till"));
            QCOMPARE(seen.value(1), QString());  // the paste event saw nothing
            QCOMPARE(seen.value(2), QString());  // nothing was pasted
            QCOMPARE(seen.value(3), QString("NotAllowedError"));
        } else {
            QTRY_COMPARE(QApplication::clipboard()->text(), "from " + QString::number(pos.port()));
            QCOMPARE(seen.value(0), QString("true"));
        }

        // While such a frame is in the page the till's own copies need a tap too; its next
        // document without one copies again.
        const QString copy =
            "(() => { document.addEventListener('copy', (e) => { e.clipboardData.setData("
            "'text/plain', 'receipt 88'); e.preventDefault(); }, {once: true});"
            " return document.execCommand('copy'); })()";
        QTRY_COMPARE(eval(copy), ok_value(foreign ? "false" : "true"));
        // A load that leaves the document in place (a download) leaves its frames too.
        pos.set_page("/day.csv", "total;9.40\n", "text/csv",
                     "Content-Disposition: attachment; filename=day.csv\r\n");
        bool ended = false;
        const auto watch = connect(page(), &QWebEnginePage::loadingChanged, this,
                                   [&](const QWebEngineLoadingInfo& info) {
                                       ended = ended || info.status() !=
                                                            QWebEngineLoadingInfo::LoadStartedStatus;
                                   });
        eval("location.href = '/day.csv'");
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        disconnect(watch);
        QCOMPARE(pos.count("/day.csv"), 1);
        eval("1");  // the shell's own look at the document has been answered
        QCOMPARE(page()->settings()->testAttribute(QWebEngineSettings::JavascriptCanAccessClipboard),
                 !foreign);
        QCOMPARE(eval(copy), ok_value(foreign ? "false" : "true"));

        pos.set_page("/next", "<!doctype html><title>Next sale</title>");
        open(pos.url("/next"));
        QTRY_COMPARE(eval(copy), ok_value("true"));
        QTRY_COMPARE(QApplication::clipboard()->text(), QString("receipt 88"));

        // The guard is the profile's, so it meets the launcher too; the operator still pastes
        // a server address there.
        main_window()->show_launcher();
        QVERIFY(test::wait_for_url(page(), "varnelo:"));
        QCOMPARE(evaluate_async(page(), R"JS((() => {
            let heard = false;
            document.addEventListener('paste', () => { heard = true; });
            document.body.dispatchEvent(new ClipboardEvent('paste', {bubbles: true}));
            return heard; })())JS"),
                 ok_value("true"));
    }
};

// The engine gets the shell's own switches, as in the program, and Chromium's fake capture
// device: this machine has no camera, and the program itself takes no switch from outside.
int main(int argc, char** argv) {
    QTemporaryDir home;
    test::prepare_test_process_environment(home);
    app::register_builtin_scheme();
    std::vector<char*> qt_argv = app::application_arguments(argv[0]);
    static char fake_camera[] = "--use-fake-device-for-media-stream";
    qt_argv.insert(qt_argv.end() - 1, fake_camera);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;
    QApplication qt_app(qt_argc, qt_argv.data());
    qt_app.setQuitOnLastWindowClosed(false);
    PosPagePoliciesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_pos_page_policies.moc"
