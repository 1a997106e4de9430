#include "app/pos/care/exit_guard.h"

#include <utility>

#include "app/pos/page/dialog_page.h"
#include "app/window/shell_window.h"

namespace varnelo::app {

ExitGuard::ExitGuard(ShellWindow& window) : QObject(&window), window_(window) {
    answer_limit_.setSingleShot(true);
    answer_limit_.setInterval(kAnswerLimitMs);
    connect(&answer_limit_, &QTimer::timeout, this, &ExitGuard::on_answer_limit);
}

bool ExitGuard::shows_guarded_page() const {
    return qobject_cast<DialogPage*>(window_.current_page()) != nullptr;
}

void ExitGuard::ask(std::function<void()> leave) {
    if (asking()) {
        leave_ = std::move(leave);
        return;
    }
    auto* page = qobject_cast<DialogPage*>(window_.current_page());
    if (!page) {
        leave();
        return;
    }
    page_ = page;
    leave_ = std::move(leave);
    // The page answers yes by asking to close its window; a no shows only as the operator's
    // answer to the dialog.
    connections_ = {
        connect(page, &QWebEnginePage::windowCloseRequested, this, &ExitGuard::on_page_agreed),
        connect(page, &DialogPage::leave_question_closed, this,
                &ExitGuard::on_leave_question_closed),
        // A page replaced meanwhile (an outage, a Connect) has nothing left to guard.
        connect(page, &QObject::destroyed, this, &ExitGuard::on_page_agreed),
    };
    answer_limit_.start();
    page->set_exit_waiting(true);
    page->triggerAction(QWebEnginePage::RequestClose);
}

void ExitGuard::on_page_agreed() {
    finish(true);
}

void ExitGuard::on_leave_question_closed(bool leave) {
    if (!leave) {
        finish(false);
        return;
    }
    // Leaving: the page's consent follows; should it never come, the limit still ends it.
    answer_limit_.start();
}

void ExitGuard::on_answer_limit() {
    if (page_ && page_->leave_question_on_screen()) {
        // The operator is reading the page's question; there is no hurry.
        answer_limit_.start();
        return;
    }
    finish(true);
}

void ExitGuard::finish(bool leave) {
    for (const QMetaObject::Connection& c : std::as_const(connections_)) {
        disconnect(c);
    }
    connections_.clear();
    answer_limit_.stop();
    if (page_) {
        page_->set_exit_waiting(false);
    }
    page_.clear();
    std::function<void()> then = std::exchange(leave_, nullptr);
    if (leave && then) {
        then();
    }
}

}  // namespace varnelo::app
