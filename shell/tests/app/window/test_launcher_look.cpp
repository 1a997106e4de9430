// The windows wear the launcher page's background from the start, in the colour scheme the
// engine reports to the page, so that nothing flashes grey, white or black before it paints.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/engine_switches.h"
#include "app/window/launcher_look.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"

using namespace varnelo;
using test::evaluate_async;

namespace {

// Set for the child process only, by this test: its desktop then prefers a dark scheme.
constexpr const char* kDarkDesktop = "VARNELO_TEST_DARK_DESKTOP";

bool dark_forced() {
    return qEnvironmentVariable(kDarkDesktop) == "1";
}

}  // namespace

class LauncherLookTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;

private Q_SLOTS:
    void initTestCase() {
        test::write_config_file("{\"server_url\": \"\", \"kiosk\": false}");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
    }

    void cleanupTestCase() { delete shell_; }

    void windows_wear_the_page_background_data() {
        QTest::addColumn<QString>("label");
        QTest::newRow("main") << QString(app::MAIN_LABEL);
        QTest::newRow("settings") << QString(app::SETTINGS_LABEL);
    }

    void windows_wear_the_page_background() {
        QFETCH(QString, label);
        if (app::ShellWindow* old = shell_->find_window(label)) {
            old->close();
            QTRY_VERIFY(!shell_->find_window(label));
        }
        if (label == app::MAIN_LABEL) {
            QVERIFY(shell_->create_window(app::main_window_definition()));
        } else {
            app::open_settings_window(*shell_);
        }
        app::ShellWindow* window = shell_->find_window(label);
        QVERIFY(window);

        const QColor colour = app::launcher_background();
        QCOMPARE(colour, QColor(dark_forced() ? "#1a1410" : "#fbf6ee"));
        // Before the page has painted anything (no event has been handled since the window
        // was made), the window shows the page's colour.
        const QImage first = window->grab().toImage();
        for (const QPoint& at :
             {QPoint(first.width() / 2, first.height() / 2), QPoint(2, first.height() - 2)}) {
            QCOMPARE(QColor(first.pixel(at)), colour);
        }
        QCOMPARE(window->current_page()->backgroundColor(), colour);

        // The same colour and scheme the page computes for itself.
        QVERIFY(test::wait_for_url(window->current_page(), "varnelo://localhost/"));
        const QString page_look = evaluate_async(
            window->current_page(),
            "[getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),"
            " matchMedia('(prefers-color-scheme: dark)').matches]");
        QCOMPARE(page_look, QString("{\"ok\":true,\"value\":[\"%1\",%2]}")
                                .arg(colour.name(), dark_forced() ? "true" : "false"));
    }

    // The desktop's own choice (GTK's settings) reaches the engine through the shell's
    // switches, whatever the engine's variables say.
    void dark_desktop_in_a_process_of_its_own() {
        if (dark_forced()) {
            QSKIP("this is that process");
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kDarkDesktop, "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"windows_wear_the_page_background"});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

// As the shell's own main does, the engine gets the shell's switches through the application's
// arguments, chosen after the desktop's settings are in place; the test functions and options
// stay QtTest's.
int main(int argc, char** argv) {
    QTemporaryDir home;
    test::prepare_test_process_environment(home);
    if (dark_forced()) {
        const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + "/gtk-3.0";
        QDir().mkpath(settings);
        QFile file(settings + "/settings.ini");
        if (!file.open(QIODevice::WriteOnly) ||
            file.write("[Settings]\ngtk-application-prefer-dark-theme=1\n") < 0) {
            return 1;
        }
    }
    app::register_builtin_scheme();
    std::vector<char*> qt_argv = app::application_arguments(argv[0]);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;
    QApplication qt_app(qt_argc, qt_argv.data());
    qt_app.setQuitOnLastWindowClosed(false);
    LauncherLookTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_launcher_look.moc"
