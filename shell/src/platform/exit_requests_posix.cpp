#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <utility>

#include "platform/exit_requests.h"

namespace varnelo::platform {

namespace {

constexpr std::array<int, 3> kExitSignals{SIGTERM, SIGINT, SIGHUP};

// The handler may only do what is async-signal-safe: it writes one byte into a socket that the
// event loop watches. A second signal, while the first is still being acted on, ends the process
// the default way, so a shell stuck on its way out can still be stopped from a terminal.
volatile sig_atomic_t g_write_fd = -1;
volatile sig_atomic_t g_signalled = 0;

extern "C" void on_exit_signal(int signo) {
    if (g_signalled) {
        ::signal(signo, SIG_DFL);
        ::raise(signo);
        return;
    }
    g_signalled = 1;
    const int saved_errno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_write_fd, &byte, 1);
    errno = saved_errno;
}

bool set_flags(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    const int descriptor = ::fcntl(fd, F_GETFD);
    // Non-blocking, so that neither the handler nor the reader can ever wait; closed on exec, so
    // that the engine's helper processes do not inherit the pair.
    return status >= 0 && descriptor >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) == 0;
}

class PosixExitRequestWatcher final : public ExitRequestWatcher {
public:
    explicit PosixExitRequestWatcher(Handler handler) : handler_(std::move(handler)) {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return;
        }
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        if (!set_flags(read_fd_) || !set_flags(write_fd_)) {
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { on_readable(); });
        g_write_fd = write_fd_;
        g_signalled = 0;
        struct sigaction action {};
        action.sa_handler = on_exit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
            installed_[i] = ::sigaction(kExitSignals[i], &action, &previous_[i]) == 0;
        }
    }

    ~PosixExitRequestWatcher() override {
        for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
            if (installed_[i]) {
                ::sigaction(kExitSignals[i], &previous_[i], nullptr);
            }
        }
        notifier_.reset();
        g_write_fd = -1;
        for (int fd : {read_fd_, write_fd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

private:
    void on_readable() {
        char buffer[16];
        while (::read(read_fd_, buffer, sizeof buffer) > 0) {
        }
        if (!called_) {
            called_ = true;
            handler_();
        }
    }

    Handler handler_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, kExitSignals.size()> previous_{};
    std::array<bool, kExitSignals.size()> installed_{};
    bool called_ = false;
};

}  // namespace

std::unique_ptr<ExitRequestWatcher> ExitRequestWatcher::create(Handler handler) {
    return std::make_unique<PosixExitRequestWatcher>(std::move(handler));
}

}  // namespace varnelo::platform
