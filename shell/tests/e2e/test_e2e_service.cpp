// The shell under a service manager, done to the real binary with a notification socket of
// the test's own in place of systemd's: ready once the window is up, a status line that follows
// what the till shows, and a watchdog ping that keeps coming while the main thread runs and
// stops when it stops.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

// A datagram socket where the shell's notifications land, as systemd's would.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        if (fd_ < 0 || bytes.size() >= static_cast<int>(sizeof address.sun_path)) {
            return;
        }
        memcpy(address.sun_path, bytes.constData(), bytes.size());
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    bool bound() const { return bound_; }

    // Every message that has come since the last call, each with when it was read.
    QList<QPair<qint64, QByteArray>> take(const QElapsedTimer& clock) {
        QList<QPair<qint64, QByteArray>> messages;
        char buffer[4096];
        for (;;) {
            const ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
            if (size <= 0) {
                break;
            }
            messages.append({clock.elapsed(), QByteArray(buffer, static_cast<int>(size))});
        }
        return messages;
    }

private:
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
};

}  // namespace

class ServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ready_status_and_watchdog() {
        QTemporaryDir folder;
        NotifySocket notify(folder.filePath("notify"));
        QVERIFY(notify.bound());
        TestHttpServer server;
        QVERIFY(server.start());
        // The page reloads itself, so that an outage shows at once.
        server.set_page("/",
                        "<!doctype html><title>POS</title>"
                        "<meta http-equiv=refresh content=2><p>till");
        ShellHome home;
        home.write_config("{\"server_url\": \"" + server.url("").toUtf8() +
                          "\", \"kiosk\": false}");
        home.set_environment("NOTIFY_SOCKET", folder.filePath("notify"));
        home.set_environment("WATCHDOG_USEC", "2000000");
        ShellProcess shell(home);
        QVERIFY(shell.start());

        QElapsedTimer clock;
        clock.start();
        QList<QPair<qint64, QByteArray>> seen;
        const auto has = [&](const QByteArray& start) {
            seen += notify.take(clock);
            for (const auto& [at, message] : seen) {
                if (message.startsWith(start)) {
                    return true;
                }
            }
            return false;
        };
        const auto last_status = [&] {
            seen += notify.take(clock);
            QByteArray status;
            for (const auto& [at, message] : seen) {
                if (message.startsWith("STATUS=")) {
                    status = message.mid(7);
                }
            }
            return status;
        };
        QVERIFY2(wait_until([&] { return has("READY=1"); }, 60000),
                 shell.standard_error().right(2000).constData());
        const QByteArray address = server.url("").toUtf8();
        QVERIFY2(
            wait_until([&] { return last_status().startsWith("POS " + address + " shown since"); },
                       60000),
            last_status().constData());

        // Pinged twice per period while the main thread runs.
        const auto pings_since = [&](qint64 since) {
            seen += notify.take(clock);
            int count = 0;
            for (const auto& [at, message] : seen) {
                count += at >= since && message == "WATCHDOG=1" ? 1 : 0;
            }
            return count;
        };
        qint64 from = clock.elapsed();
        QVERIFY(wait_until([&] { return pings_since(from) >= 3; }, 30000));

        // The server goes away: the status says so.
        server.stop();
        QVERIFY2(wait_until(
                     [&] {
                         return last_status().startsWith("waiting for " + address) &&
                                last_status().endsWith("(server not answering)");
                     },
                     60000),
                 last_status().constData());

        // A stopped main thread pings no more; going on, it pings again.
        QVERIFY(kill(static_cast<pid_t>(shell.pid()), SIGSTOP) == 0);
        notify.take(clock);
        seen.clear();
        from = clock.elapsed();
        QVERIFY(!wait_until([&] { return pings_since(from) > 0; }, 4000));
        QVERIFY(kill(static_cast<pid_t>(shell.pid()), SIGCONT) == 0);
        QVERIFY(wait_until([&] { return pings_since(from) > 0; }, 30000));

        shell.kill();
    }
};

QTEST_GUILESS_MAIN(ServiceTest)
#include "test_e2e_service.moc"
