// A POS page whose script never ends comes back by itself; one that is only busy, or that
// waits for the operator's answer to its dialog, is left alone.

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QtTest>

#include "app/assembly.h"
#include "app/pos/care/hang_watch.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "platform/render_process.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;

namespace {

QByteArray busy_for(int ms) {
    return "setTimeout(() => { const end = Date.now() + " + QByteArray::number(ms) +
           "; while (Date.now() < end) {} }, 0)";
}

}  // namespace

class HungPagesTest : public QObject {
    Q_OBJECT

    test::TestHttpServer server_;
    app::ShellApplication* shell_ = nullptr;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    QWebEnginePage* page() const { return main_window()->current_page(); }
    app::HangWatch* watch() const { return page()->findChild<app::HangWatch*>(); }

    // Each visit has an address of its own: waiting for the address the page already shows
    // would find the old document, not the one just asked for.
    QString visit_;

    void open_pos_page() {
        static int visits = 0;
        visit_ = "/?visit=" + QString::number(++visits);
        QVERIFY(main_window()->navigate(QUrl(server_.url(visit_))).ok());
        QVERIFY(test::wait_for_url(page(), server_.url(visit_)));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server_.start());
        server_.set_page("/", "<!doctype html><title>POS</title><p>till");
        test::write_config_file("{\"server_url\": \"" + server_.url("").toUtf8() +
                                "\", \"kiosk\": false}");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
        QVERIFY(main_window());
    }

    void cleanupTestCase() { delete shell_; }

    void page_in_an_endless_loop_comes_back() {
        open_pos_page();
        QVERIFY(watch());
        QSignalSpy ended(watch(), &app::HangWatch::renderer_ended);
        QSignalSpy gone(page(), &QWebEnginePage::renderProcessTerminated);
        server_.clear_log();
        page()->runJavaScript(busy_for(600'000));
        QVERIFY(ended.wait(app::HangWatch::kAnswerLimitMs + 4 * app::HangWatch::kCheckEveryMs +
                           30'000));
        QTRY_VERIFY(app::current_notice(main_window()).contains("stopped answering"));
        QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 30000);
        // The window brings the page back on a new renderer.
        QTRY_VERIFY_WITH_TIMEOUT(server_.count(visit_.toUtf8()) >= 1, 60000);
        QVERIFY(test::wait_for_url(page(), server_.url(visit_)));
        QCOMPARE(test::evaluate_async(page(), "1 + 1"), QString("{\"ok\":true,\"value\":2}"));
    }

    // A page whose renderer dies as soon as it is back must not spin the machine: each time
    // it is brought back sooner than a few seconds after the last, the pause grows. Only the
    // lower bounds are checked, which a timer cannot undercut however slow the machine.
    void page_that_keeps_dying_waits_longer_each_time() {
        open_pos_page();
        QList<qint64> pauses;
        for (int death = 0; death < 3; ++death) {
            const int loads = server_.count(visit_.toUtf8());
            QTRY_VERIFY_WITH_TIMEOUT(page()->renderProcessPid() > 0, 30000);
            QVERIFY(platform::end_render_process(page()->renderProcessPid()));
            QElapsedTimer since_death;
            since_death.start();
            QTRY_VERIFY_WITH_TIMEOUT(server_.count(visit_.toUtf8()) > loads, 60000);
            pauses.append(since_death.elapsed());
        }
        QVERIFY2(pauses[1] >= 1000, qPrintable(QString::number(pauses[1])));
        QVERIFY2(pauses[2] >= 2000, qPrintable(QString::number(pauses[2])));
        QVERIFY(test::wait_for_url(page(), server_.url(visit_)));
    }

    // The page dies again soon after it was brought back, and while it waits to be brought back
    // once more, the operator sends the till elsewhere (a Reconnect, another server): the page
    // stays where it was sent, not where it died.
    void page_sent_elsewhere_during_the_pause_stays_there() {
        open_pos_page();
        const QByteArray died_on = visit_.toUtf8();
        int loads = server_.count(died_on);
        QTRY_VERIFY_WITH_TIMEOUT(page()->renderProcessPid() > 0, 30000);
        QVERIFY(platform::end_render_process(page()->renderProcessPid()));
        QTRY_VERIFY_WITH_TIMEOUT(server_.count(died_on) > loads, 60000);
        QVERIFY(test::wait_for_url(page(), server_.url(visit_)));
        // Dead again at once: this time it is brought back after a second.
        QTRY_VERIFY_WITH_TIMEOUT(page()->renderProcessPid() > 0, 30000);
        QSignalSpy gone(page(), &QWebEnginePage::renderProcessTerminated);
        QVERIFY(platform::end_render_process(page()->renderProcessPid()));
        QVERIFY(gone.wait(30000));
        loads = server_.count(died_on);
        open_pos_page();
        QVERIFY2(!test::wait_until([&] { return server_.count(died_on) > loads; }, 4000),
                 "the page was taken back to where it died");
        QCOMPARE(page()->url(), QUrl(server_.url(visit_)));
    }

    // A page that keeps a load open (an image that never comes) and then loops: the watch
    // does not wait for the load to finish.
    void page_in_a_loop_with_a_load_that_never_ends_comes_back() {
        server_.hold("/never.png");
        server_.set_page("/held", "<!doctype html><title>POS</title><p>till<img src='/never.png'>");
        QVERIFY(main_window()->navigate(QUrl(server_.url("/held"))).ok());
        // Never "complete": the image keeps the load open.
        QTRY_COMPARE_WITH_TIMEOUT(server_.count("/never.png"), 1, 30000);
        QCOMPARE(page()->url(), QUrl(server_.url("/held")));
        QVERIFY(watch());
        QSignalSpy ended(watch(), &app::HangWatch::renderer_ended);
        page()->runJavaScript(busy_for(600'000));
        QVERIFY(ended.wait(app::HangWatch::kLoadGraceMs + app::HangWatch::kAnswerLimitMs +
                           4 * app::HangWatch::kCheckEveryMs + 30'000));
        // Brought back, this time with its image answered.
        server_.release_held();
        QTRY_VERIFY_WITH_TIMEOUT(server_.count("/held") >= 2, 60000);
        QVERIFY(test::wait_for_url(page(), server_.url("/held")));
    }

    void page_busy_for_a_few_seconds_is_left_alone() {
        open_pos_page();
        QSignalSpy gone(page(), &QWebEnginePage::renderProcessTerminated);
        const qint64 pid = page()->renderProcessPid();
        page()->runJavaScript(busy_for(5'000));
        // It answers again once its work is done.
        QCOMPARE(test::evaluate_async(page(), "'back'", 60000),
                 QString("{\"ok\":true,\"value\":\"back\"}"));
        QCOMPARE(gone.size(), 0);
        QCOMPARE(page()->renderProcessPid(), pid);
    }

    void page_waiting_on_its_alert_is_left_alone() {
        open_pos_page();
        QSignalSpy gone(page(), &QWebEnginePage::renderProcessTerminated);
        const qint64 pid = page()->renderProcessPid();
        // The alert runs its own event loop: it is answered from inside it, once the page has
        // been without an answer well past the limit.
        bool answered = false;
        QElapsedTimer shown;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            if (!shown.isValid()) {
                shown.start();
            }
            if (shown.elapsed() >
                app::HangWatch::kAnswerLimitMs + 2 * app::HangWatch::kCheckEveryMs) {
                answered = true;
                box->accept();
            }
        });
        probe.start(200);
        page()->runJavaScript("setTimeout(() => alert('Count the drawer'), 0)");
        QTRY_VERIFY_WITH_TIMEOUT(answered, 90000);
        QCOMPARE(test::evaluate_async(page(), "'back'", 30000),
                 QString("{\"ok\":true,\"value\":\"back\"}"));
        QCOMPARE(gone.size(), 0);
        QCOMPARE(page()->renderProcessPid(), pid);
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<HungPagesTest>(argc, argv, false);
}

#include "test_hung_pages.moc"
