// A configuration an administrator put in place read-only (the file and its folder): the till
// still comes up on the server it names, though the connect at launch cannot write the file; a
// Connect that changes it shows the system's own error, keeps the file and leaves the windows as
// they were. Permission bits do not bind root, so as root this program runs as the unprivileged
// user "nobody".

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "app/assembly.h"
#include "app/bridge/commands.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;

class ReadOnlyConfigTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;
    test::TestHttpServer server_;
    QByteArray saved_;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server_.start());
        server_.set_page("/", "<!doctype html><title>POS</title>");
        // In a layout of its own, as a management tool writes it, not the shell's.
        saved_ = "{\"server_url\": \"" + server_.url("").toUtf8() + "\", \"kiosk\": false}\n";
        test::write_config_file(saved_);
        QVERIFY(::chmod(qPrintable(test::config_dir_path() + "/config.json"), 0444) == 0);
        QVERIFY(::chmod(qPrintable(test::config_dir_path()), 0555) == 0);
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
    }

    void cleanupTestCase() {
        delete shell_;
        ::chmod(qPrintable(test::config_dir_path()), 0755);
    }

    void the_till_still_comes_up_on_the_saved_server() {
        app::ShellWindow* main = shell_->find_window(app::MAIN_LABEL);
        QVERIFY(main);
        QTRY_COMPARE_WITH_TIMEOUT(server_.count("/"), 1, 30000);
        QTRY_VERIFY(!main->shows_launcher());
        QCOMPARE(test::read_config_file(), saved_);
    }

    void a_change_from_the_settings_form_shows_the_system_error() {
        app::open_settings_window(*shell_);
        app::ShellWindow* settings = shell_->find_window(app::SETTINGS_LABEL);
        QVERIFY(settings);
        QVERIFY(test::wait_for_url(settings->current_page(), "varnelo://localhost/"));
        QTRY_COMPARE(
            evaluate_async(settings->current_page(),
                           "document.getElementById('setup').classList.contains('hidden')"),
            QString("{\"ok\":true,\"value\":false}"));
        // The same server, in kiosk mode.
        evaluate_async(settings->current_page(),
                       "(document.getElementById('server-url').value = '" + server_.url("") +
                           "', document.getElementById('kiosk').checked = true,"
                           " document.getElementById('connect').click(), true)");
        // The wait for the server succeeds; the save does not.
        QTRY_COMPARE_WITH_TIMEOUT(
            evaluate_async(settings->current_page(),
                           "[document.getElementById('status').textContent,"
                           " document.getElementById('status').className]"),
            QString("{\"ok\":true,\"value\":[\"Permission denied\",\"status error\"]}"), 30000);
        QCOMPARE(test::read_config_file(), saved_);
        QVERIFY(shell_->find_window(app::SETTINGS_LABEL));
        app::ShellWindow* main = shell_->find_window(app::MAIN_LABEL);
        QVERIFY(main && !main->shows_launcher() && !main->is_fullscreen());
        QCOMPARE(server_.count("/"), 1);
    }
};

int main(int argc, char** argv) {
    if (geteuid() == 0) {
        // Test harness only: the program itself never changes its user.
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            qFatal("cannot drop privileges to run as nobody");
        }
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    return test::run_in_process_tests<ReadOnlyConfigTest>(argc, argv, true);
}

#include "test_read_only_config.moc"
