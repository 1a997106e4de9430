#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "app/window/shell_window.h"

namespace varnelo::app {

class DialogPage;

// Asks the POS page shown in a window whether it may go (its `beforeunload`) before the window
// closes or the program exits, so that a sale in progress is not lost by a stray Alt+F4. A page
// that objects gets its leave-page question; staying keeps everything. The page's other dialogs
// have no say: they are closed while the exit waits. A page that does not answer within
// `kAnswerLimitMs` while its leave-page question is not on screen (a hung renderer) is left
// anyway: an exit must never be refused for good.
class ExitGuard : public QObject, public CloseGuard {
    Q_OBJECT
public:
    static constexpr int kAnswerLimitMs = 5'000;

    explicit ExitGuard(ShellWindow& window);

    // Whether the window shows a page that is asked first.
    bool shows_guarded_page() const override;
    // Runs `leave` once the page agrees, or at once when there is no page to ask. While a
    // question is open, a further request replaces what happens on leaving and asks nothing
    // new: an exit requested during a close becomes an exit.
    void ask(std::function<void()> leave) override;
    bool asking() const { return page_ != nullptr; }

private:
    void on_page_agreed();
    void on_leave_question_closed(bool leave);
    void on_answer_limit();
    void finish(bool leave);

    ShellWindow& window_;
    QPointer<DialogPage> page_;
    std::function<void()> leave_;
    QTimer answer_limit_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace varnelo::app
