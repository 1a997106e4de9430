// The windows wear the launcher page's background from the start, in the colour scheme the
// engine reports to the page, so that nothing flashes grey, white or black before it paints.

#include <QApplication>
#include <QProcess>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/launcher_look.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"

using namespace varnelo;
using test::evaluate_async;

namespace {

// The switches that make the engine tell every page dark: Chromium 122 (Qt 6.8) no longer
// heeds --force-dark-mode, the Blink setting works on both.
QStringList dark_switches() {
    QStringList switches{"--blink-settings=preferredColorScheme=0"};
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    switches << "--force-dark-mode";
#endif
    return switches;
}

bool dark_forced() {
    const QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
    for (const QString& flag : dark_switches()) {
        if (flags.contains(flag)) {
            return true;
        }
    }
    return false;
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

    void forced_dark_scheme_in_a_process_of_its_own_data() {
        QTest::addColumn<QString>("flag");
        for (const QString& flag : dark_switches()) {
            QTest::newRow(qPrintable(flag)) << flag;
        }
    }

    void forced_dark_scheme_in_a_process_of_its_own() {
        QFETCH(QString, flag);
        if (dark_forced()) {
            QSKIP("this is that process");
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", flag);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"windows_wear_the_page_background"});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<LauncherLookTest>(argc, argv, false);
}

#include "test_launcher_look.moc"
