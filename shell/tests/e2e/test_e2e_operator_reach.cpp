// The operator keeps the controls of a till whatever happened before: a minimized settings
// window comes back, hot keys held by a lingering copy come over once it is gone, and exit does
// not wait for a probe of a server that does not answer.

#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell_harness.h"

using namespace varnelo::test;

namespace {

bool viewable(const QString& window) {
    return run_tool("xwininfo", {"-id", window}).contains("Map State: IsViewable");
}

// Connections to the port in /proc/net/tcp{,6} in state "02", SYN-SENT: connects that the other
// side has not answered.
int connects_waiting_for(quint16 port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[3] == "02" &&
                fields[2].endsWith(":" +
                                   QByteArray::number(port, 16).toUpper().rightJustified(4, '0'))) {
                ++count;
            }
        }
    }
    return count;
}

// A loopback listener that never answers: with a backlog of 0 and its queue already full, the
// kernel drops new connection requests, so a connect waits out its whole time limit.
class SilentServer {
public:
    bool start() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        port_ = ntohs(address.sin_port);
        // Fill the queue: the first connection is accepted by the kernel into the backlog.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        return filler_ >= 0 &&
               ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentServer() {
        ::close(filler_);
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};

}  // namespace

class OperatorReachTest : public QObject {
    Q_OBJECT

private:
    AnotherClient other_client_;

private Q_SLOTS:
    void a_minimized_settings_window_comes_back() {
        ShellHome home;
        home.write_config("{\"server_url\": \"\", \"kiosk\": false}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QVERIFY(!shell.wait_for_window("Varnelo").isEmpty());
        other_client_.focus();
        x11::key("ctrl+shift+c");
        const QString settings = shell.wait_for_window("POS Connection Settings", 30000);
        QVERIFY(!settings.isEmpty());

        for (int round = 0; round < 2; ++round) {
            run_tool("xdotool", {"windowminimize", "--sync", settings});
            QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(settings, "_NET_WM_STATE_HIDDEN"), 20000);
            QVERIFY(!viewable(settings));
            other_client_.focus();
            x11::key("ctrl+shift+c");
            QTRY_VERIFY_WITH_TIMEOUT(viewable(settings), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!x11::has_state(settings, "_NET_WM_STATE_HIDDEN"), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(x11::active_window(), settings, 20000);
        }
        // Still the one window, not a second one.
        const QString ids = run_tool(
            "xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(shell.pid()),
                        "--name", "^POS Connection Settings$"});
        QCOMPARE(ids.split('\n', Qt::SkipEmptyParts).size(), 1);

        x11::key("ctrl+shift+q");
        QCOMPARE(shell.wait_for_exit(), 0);
    }

    void hot_keys_come_over_when_the_copy_holding_them_ends() {
        ShellHome first_home;
        ShellHome second_home;
        ShellProcess first(first_home);
        QVERIFY(first.start());
        const QString first_main = first.wait_for_window("Varnelo");
        QVERIFY(!first_main.isEmpty());
        ShellProcess second(second_home);
        QVERIFY(second.start());
        QVERIFY(!second.wait_for_window("Varnelo").isEmpty());

        // The first copy lingers a while, then goes without a key being pressed.
        run_tool("wmctrl", {"-i", "-c", first_main});
        QCOMPARE(first.wait_for_exit(), 0);
        QVERIFY(second.running());

        // Within the retry period the second copy takes the keys over.
        other_client_.focus();
        QVERIFY2(wait_until(
                     [&] {
                         x11::key("ctrl+shift+q");
                         return second.wait_for_exit(1000) >= 0 || !second.running();
                     },
                     30000),
                 "Ctrl+Shift+Q never reached the remaining copy");
        QCOMPARE(second.wait_for_exit(), 0);
    }

    void exit_does_not_wait_for_a_probe() {
        SilentServer silent;
        QVERIFY(silent.start());
        ShellHome home;
        home.write_config(QByteArray("{\"server_url\": \"http://127.0.0.1:") +
                          QByteArray::number(silent.port()) + "\", \"kiosk\": false}");
        ShellProcess shell(home);
        QVERIFY(shell.start());
        QVERIFY(!shell.wait_for_window("Varnelo").isEmpty());

        // The splash's first probe is under way: its connect waits for an answer.
        QVERIFY(wait_until([&] { return connects_waiting_for(silent.port()) > 0; }, 60000));
        QElapsedTimer clock;
        clock.start();
        other_client_.focus();
        x11::key("ctrl+shift+q");
        const int status = shell.wait_for_exit(30000);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(status, 0);
        qInfo("exit took %lld ms", static_cast<long long>(elapsed));
        // A probe waits 4 s for an address that does not answer; the exit comes well before
        // the probe could have ended (measured from when its connect was already waiting).
        QVERIFY2(elapsed < 3000, qPrintable(QString("exit took %1 ms").arg(elapsed)));
        QCOMPARE(connects_waiting_for(silent.port()), 0);
    }
};

QTEST_MAIN(OperatorReachTest)
#include "test_e2e_operator_reach.moc"
