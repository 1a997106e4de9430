// terminal.json's allowed_origins in the real application: every way a POS page's main frame
// can go somewhere (link, script, form, server redirect, new window) reaches only the POS
// Server's origin and the listed ones; a refusal names the address and leaves the page where
// it was. Different ports and host names on loopback stand for different sites.

#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;

namespace {

void write_terminal_file(const QByteArray& bytes) {
    QFile f(test::config_dir_path() + "/terminal.json");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString link_to(const QString& url) {
    return "{ const a = document.createElement('a'); a.href = '" + url +
           "'; document.body.append(a); a.click(); }";
}

QString post_to(const QString& url) {
    return "{ const f = document.createElement('form'); f.method = 'post'; f.action = '" + url +
           "'; document.body.append(f); f.submit(); }";
}

// Whether the document in `page` is the one at `url`: the page's own answer, which (unlike
// the page's address) does not change before the new document is there.
bool shows(QWebEnginePage* page, const QString& url) {
    return page && test::evaluate_async(page, "location.href", 5000) ==
                       "{\"ok\":true,\"value\":\"" + url + "\"}";
}

constexpr const char* PAGE = "<!doctype html><title>%1</title><body>%1</body>";

}  // namespace

class OriginLockdownTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;
    test::TestHttpServer pos_;
    test::TestHttpServer listed_;
    test::TestHttpServer unlisted_;
    int visits_ = 0;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    QWebEnginePage* page() const { return main_window()->current_page(); }

    QStringList popup_labels() const {
        QStringList labels = shell_->window_labels();
        labels.removeAll(app::MAIN_LABEL);
        return labels;
    }

    // A fresh address each time, so that the wait cannot be met by the document before.
    QString open_pos() {
        const QString url = pos_.url("/?visit=" + QString::number(++visits_));
        [&] {
            QVERIFY(main_window()->navigate(QUrl(url)).ok());
            QTRY_VERIFY_WITH_TIMEOUT(shows(page(), url), 30000);
        }();
        return url;
    }

    // The listed server under its loopback names: an address, and a subdomain of "localhost".
    QString listed_url(const QString& host, const QString& path) const {
        return QString("http://%1:%2%3").arg(host).arg(listed_.port()).arg(path);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(pos_.start());
        QVERIFY(listed_.start());
        QVERIFY(unlisted_.start());
        for (test::TestHttpServer* server : {&pos_, &listed_, &unlisted_}) {
            server->set_page("/", QByteArray(PAGE).replace("%1", "POS"));
            server->set_page("/there", QByteArray(PAGE).replace("%1", "There"));
            for (const char* row :
                 {"link", "script", "form", "redirect", "name", "sub", "open", "blank"}) {
                server->set_page(QByteArray("/there-") + row,
                                 QByteArray(PAGE).replace("%1", "There"));
            }
            server->set_page("/frame", QByteArray(PAGE).replace("%1", "Frame"));
        }
        pos_.set_redirect("/to-unlisted", unlisted_.url("/there-redirect").toUtf8());
        pos_.set_redirect("/to-listed", listed_.url("/there-redirect").toUtf8());
        test::write_config_file("{\"server_url\": \"" + pos_.url("").toUtf8() +
                                "\", \"kiosk\": false}");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
        QVERIFY(test::wait_for_url(page(), "varnelo://localhost/"));
    }

    void cleanupTestCase() { delete shell_; }

    void main_frame_goes_only_to_allowed_origins_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("target");  // the address the main frame is sent to
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("popup");
        // Each row its own address, so that no row can pass on the notice of the one before.
        const auto unlisted = [this](const char* row) { return unlisted_.url("/there-") + row; };
        const auto listed = [this](const char* row) { return listed_.url("/there-") + row; };
        QTest::newRow("link to an unlisted site")
            << link_to(unlisted("link")) << unlisted("link") << false << false;
        QTest::newRow("link to a listed site")
            << link_to(listed("link")) << listed("link") << true << false;
        QTest::newRow("script sets location")
            << "location = '" + unlisted("script") + "'" << unlisted("script") << false << false;
        QTest::newRow("form post")
            << post_to(unlisted("form")) << unlisted("form") << false << false;
        QTest::newRow("redirect to an unlisted site")
            << "location = '/to-unlisted'" << unlisted("redirect") << false << false;
        QTest::newRow("redirect to a listed site")
            << "location = '/to-listed'" << listed("redirect") << true << false;
        QTest::newRow("another name for a listed address")
            << link_to(listed_url("localhost", "/there-name"))
            << listed_url("localhost", "/there-name") << false << false;
        QTest::newRow("listed subdomain")
            << link_to(listed_url("till.localhost", "/there-sub"))
            << listed_url("till.localhost", "/there-sub") << true << false;
        QTest::newRow("new window on an unlisted site")
            << "window.open('" + unlisted("open") + "', 'pay')" << unlisted("open") << false
            << true;
        QTest::newRow("new window on a listed site")
            << "window.open('" + listed("open") + "', 'pay')" << listed("open") << true << true;
        QTest::newRow("blank new window sent on")
            << "window.open('', 'pay').location = '" + unlisted("blank") + "'" << unlisted("blank")
            << false << true;
    }

    void main_frame_goes_only_to_allowed_origins() {
        QFETCH(QString, script);
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QFETCH(bool, popup);
        write_terminal_file("{\"allowed_origins\": [\"" + listed_.url("").toUtf8() +
                            "\", \"http://*.localhost:" + QByteArray::number(listed_.port()) +
                            "\"]}");
        const QString pos_page = open_pos();
        const qsizetype before = unlisted_.requests().size() + listed_.requests().size();
        page()->runJavaScript(script);
        const QString notice = "Not allowed on this till: " + target;
        if (allowed) {
            if (popup) {
                QTRY_COMPARE_WITH_TIMEOUT(popup_labels().size(), 1, 30000);
                QPointer<app::ShellWindow> window = shell_->find_window(popup_labels().value(0));
                QVERIFY(window);
                QTRY_VERIFY_WITH_TIMEOUT(window && shows(window->current_page(), target), 30000);
                window->close();
                QTRY_VERIFY(popup_labels().isEmpty());
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(shows(page(), target), 30000);
            }
            QVERIFY(app::current_notice(main_window()) != notice);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(app::current_notice(main_window()), notice, 30000);
        // Nothing reached the other site, and the till still shows its sale.
        QCOMPARE(unlisted_.requests().size() + listed_.requests().size(), before);
        QVERIFY(shows(page(), pos_page));
        QTRY_VERIFY2(popup_labels().isEmpty(), qPrintable(popup_labels().join(',')));
        // A refused new window leaves nothing behind, not even a page without a window.
        QTRY_VERIFY(page()->findChildren<QWebEnginePage*>().isEmpty());
    }

    void frames_and_subresources_are_not_limited() {
        write_terminal_file("{\"allowed_origins\": []}");
        open_pos();
        page()->runJavaScript("{ const f = document.createElement('iframe'); f.src = '" +
                              unlisted_.url("/frame") + "'; document.body.append(f); }");
        QTRY_COMPARE_WITH_TIMEOUT(unlisted_.count("/frame"), 1, 30000);
        // The POS Server's own origin is always allowed, also with an empty list.
        page()->runJavaScript(link_to(pos_.url("/there")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(page(), pos_.url("/there")), 30000);
    }

    // A POS page that sends its own top level to about:blank does not leave a white till: the
    // saved server comes back, as after a Reconnect.
    void page_that_blanks_the_till_is_brought_back() {
        QFile::remove(test::config_dir_path() + "/terminal.json");
        open_pos();
        const int before = pos_.count("/");
        page()->runJavaScript("location = 'about:blank'");
        QTRY_VERIFY_WITH_TIMEOUT(pos_.count("/") > before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(page(), pos_.url("/")), 30000);
    }

    void without_the_key_nothing_is_limited() {
        QFile::remove(test::config_dir_path() + "/terminal.json");
        open_pos();
        page()->runJavaScript(link_to(unlisted_.url("/there")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(page(), unlisted_.url("/there")), 30000);
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<OriginLockdownTest>(argc, argv, false);
}

#include "test_origin_lockdown.moc"
