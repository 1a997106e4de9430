// A kiosk till with an operator PIN whose server is away at start: its launcher is the kiosk's
// window, and the setup form it shows after the wait cannot change the server without the PIN.

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QWebEnginePage>
#include <QtTest>

#include "app/assembly.h"
#include "app/window/application.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"

using namespace varnelo;

namespace {

// hashlib.pbkdf2_hmac('sha256', b'97531', b'e2e-till-salt', 10000), as the README makes it.
constexpr const char* PIN_FILE =
    "{\"operator_pin\": \"pbkdf2-sha256$10000$ZTJlLXRpbGwtc2FsdA==$"
    "7ic4AdTdleOBF6tldw9+G1YQN30nt1yoHu0KOLLAs7I=\"}";

QString address_of_no_server() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QString("http://127.0.0.1:%1").arg(probe.serverPort());
}

QDialog* pin_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == "Operator PIN") {
            return dialog;
        }
    }
    return nullptr;
}

}  // namespace

class KioskLauncherPinTest : public QObject {
    Q_OBJECT

    app::ShellApplication* shell_ = nullptr;
    QString saved_;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }

private Q_SLOTS:
    void initTestCase() {
        saved_ = address_of_no_server();
        test::write_config_file("{\"server_url\": \"" + saved_.toUtf8() + "\", \"kiosk\": true}");
        QFile terminal(test::config_dir_path() + "/terminal.json");
        QVERIFY(terminal.open(QIODevice::WriteOnly));
        terminal.write(PIN_FILE);
        terminal.close();
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
        QVERIFY(main_window());
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
    }

    void cleanupTestCase() { delete shell_; }

    void launcher_is_the_kiosk_window() {
        QTRY_VERIFY_WITH_TIMEOUT(main_window()->is_fullscreen(), 20000);
        QVERIFY(!main_window()->is_decorated());
    }

    // The operator cancels the PIN: the form hears why, and the saved server stays.
    void setup_form_needs_the_pin_to_change_the_server() {
        bool asked = false;
        QTimer cancel;
        connect(&cancel, &QTimer::timeout, this, [&] {
            if (QDialog* dialog = pin_dialog()) {
                asked = true;
                dialog->reject();
            }
        });
        cancel.start(100);
        const QString other = address_of_no_server();
        const QString answer = test::evaluate_async(
            main_window()->current_page(),
            "varnelo.invoke('connect', {url: '" + other + "', kiosk: false})", 60000);
        QVERIFY(asked);
        const QJsonObject result = QJsonDocument::fromJson(answer.toUtf8()).object();
        QCOMPARE(result.value("ok").toBool(true), false);
        QVERIFY2(answer.contains("operator PIN is needed"), qPrintable(answer));
        const QJsonObject config = QJsonDocument::fromJson(test::read_config_file()).object();
        QCOMPARE(config.value("server_url").toString(), saved_);
        QCOMPARE(config.value("kiosk").toBool(), true);
    }

    // Connecting to the saved server as it is saved (the splash's own connect once the server
    // answers) asks nothing: the window goes over to the server at once.
    void connecting_to_the_saved_server_asks_nothing() {
        bool asked = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] { asked = asked || pin_dialog(); });
        watch.start(50);
        const QPointer<QWebEnginePage> launcher = main_window()->current_page();
        launcher->runJavaScript("varnelo.invoke('connect', {url: '" + saved_ +
                                "', kiosk: true}); 0");
        QTRY_VERIFY_WITH_TIMEOUT(main_window()->current_page() != launcher.data(), 30000);
        QVERIFY(!asked);
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<KioskLauncherPinTest>(argc, argv, false);
}

#include "test_kiosk_launcher_pin.moc"
