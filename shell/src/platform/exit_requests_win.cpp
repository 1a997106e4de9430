#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <utility>

#include "platform/exit_requests.h"

namespace varnelo::platform {

namespace {

// Windows asks every top-level window whether the session may end (WM_QUERYENDSESSION) and
// then tells it that it ends (WM_ENDSESSION); once a window has answered the second, the process
// may be terminated at any moment. So the orderly end starts at the question: the shell agrees
// at once and leaves through its run loop while the other programs are still being asked. The
// answer of the second message is left to Qt. Both reach every top-level window, Qt's hidden
// ones included: only the first counts.
class WindowsExitRequestWatcher final : public ExitRequestWatcher,
                                        public QAbstractNativeEventFilter {
public:
    explicit WindowsExitRequestWatcher(Handler handler) : handler_(std::move(handler)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~WindowsExitRequestWatcher() override {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) override {
        if (event_type != "windows_generic_MSG" && event_type != "windows_dispatcher_MSG") {
            return false;
        }
        const auto* msg = static_cast<const MSG*>(message);
        if (msg == nullptr || called_) {
            return false;
        }
        const bool ending = msg->message == WM_QUERYENDSESSION ||
                            (msg->message == WM_ENDSESSION && msg->wParam == TRUE);
        if (ending) {
            called_ = true;
            // Not from inside the window procedure: the handler ends the run loop.
            QTimer::singleShot(0, QCoreApplication::instance(), handler_);
        }
        return false;
    }

private:
    Handler handler_;
    bool called_ = false;
};

}  // namespace

std::unique_ptr<ExitRequestWatcher> ExitRequestWatcher::create(Handler handler) {
    return std::make_unique<WindowsExitRequestWatcher>(std::move(handler));
}

}  // namespace varnelo::platform
