/*
 * Reports the till's state to the service manager through one object owned by the application,
 * driven by two timers on the application's event loop. One timer repeats the alive message at the
 * interval the platform layer gives. The other looks at the main window and the saved server
 * address once a second and turns them into a status line. A line is sent only when the state or
 * the address differs from the last one seen, so its time tells when the change was noticed.
 */
#include "app/pos/care/service_report.h"

#include <QTime>
#include <QTimer>
#include <QWebEnginePage>

#include "app/pos/care/outage_recovery.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/shell_window.h"
#include "core/shell_config.h"
#include "platform/service_manager.h"

namespace varnelo::app {

namespace {

// How often the till's state is looked at for a change of the status line.
constexpr int STATUS_EVERY_MS = 1000;

class ServiceReport : public QObject {
public:
    explicit ServiceReport(ShellApplication& app) : QObject(&app), app_(app) {
        setObjectName(QStringLiteral("varnelo-service-report"));
        platform::tell_service_ready();
        // An interval of zero or less means no alive messages; the status line is kept all the
        // same.
        if (const int interval = platform::service_alive_interval_ms(); interval > 0) {
            // From the main thread's own loop: when it stops, so do these.
            connect(&alive_, &QTimer::timeout, this, [] { platform::tell_service_alive(); });
            alive_.start(interval);
            // The timer first fires after a full interval, so the first message is sent directly.
            platform::tell_service_alive();
        }
        connect(&status_, &QTimer::timeout, this, &ServiceReport::update_status);
        status_.start(STATUS_EVERY_MS);
        update_status();
    }

private:
    enum class Shown { nothing, setup, connecting, waiting, certificate, pos };

    Shown shown() const {
        ShellWindow* main = app_.find_window(MAIN_LABEL);
        if (!main || !main->current_page()) {
            return Shown::nothing;
        }
        // The waiting splash is a launcher page too: it must be tested before `shows_launcher()`,
        // or an outage would be reported as connecting.
        if (const OutageRecovery* recovery = outage_recovery(*main);
            recovery && recovery->waiting()) {
            return Shown::waiting;
        }
        const QUrl url = main->current_page()->url();
        if (main->shows_launcher()) {
            return Shown::connecting;  // told apart from the setup form by the saved address
        }
        if (url.scheme() == QLatin1String(BUILTIN_SCHEME)) {
            return Shown::certificate;
        }
        return Shown::pos;
    }

    void update_status() {
        Shown now = shown();
        const QString server = QString::fromStdString(app_.settings()->config.server_url);
        if (now == Shown::connecting && server.isEmpty()) {
            now = Shown::setup;
        }
        // A POS page first seen at 14:05 keeps that time until the state or address changes.
        if (now == last_ && server == last_server_) {
            return;
        }
        last_ = now;
        last_server_ = server;
        const QString since = QTime::currentTime().toString(QStringLiteral("HH:mm"));
        QString line;
        switch (now) {
            case Shown::nothing:
                line = QStringLiteral("starting");
                break;
            case Shown::setup:
                line = QStringLiteral("setup form");
                break;
            case Shown::connecting:
                line = QStringLiteral("connecting to %1 since %2").arg(server, since);
                break;
            case Shown::waiting:
                line = QStringLiteral("waiting for %1 since %2 (server not answering)")
                           .arg(server, since);
                break;
            case Shown::certificate:
                line = QStringLiteral("certificate of %1 not trusted since %2").arg(server, since);
                break;
            case Shown::pos:
                line = QStringLiteral("POS %1 shown since %2").arg(server, since);
                break;
        }
        platform::tell_service_status(line);
    }

    ShellApplication& app_;
    QTimer alive_;
    QTimer status_;
    Shown last_ = Shown::nothing;
    QString last_server_;
};

}  // namespace

void report_to_service_manager(ShellApplication& app) {
    // A second call finds the first object and does nothing. The search goes by object name
    // because `ServiceReport` has no Q_OBJECT, so its type would not tell it from other children.
    if (!app.findChild<QObject*>(QStringLiteral("varnelo-service-report"),
                                 Qt::FindDirectChildrenOnly)) {
        new ServiceReport(app);
    }
}

}  // namespace varnelo::app
