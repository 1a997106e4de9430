#include "app/pos/care/hang_watch.h"

#include <QApplication>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "app/pos/page/dialog_page.h"
#include "app/window/notice.h"
#include "platform/render_process.h"

namespace varnelo::app {

HangWatch::HangWatch(DialogPage* page) : QObject(page), page_(page) {
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        loading_ = true;
        loading_since_.start();
        forget_question();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        loading_ = false;
        forget_question();
    });
    // A document that took the old one's place, or a renderer that went (ended here or by
    // itself), leaves nothing to answer the question asked before.
    connect(page, &QWebEnginePage::urlChanged, this, &HangWatch::forget_question);
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &HangWatch::forget_question);
    silent_.start();
    connect(&timer_, &QTimer::timeout, this, &HangWatch::check);
    timer_.start(kCheckEveryMs);
}

bool HangWatch::may_be_asked() const {
    // Starting to load a document or showing a question to the operator, a renderer is not
    // expected to answer; neither is a page no one sees.
    const bool just_loading = loading_ && loading_since_.elapsed() < kLoadGraceMs;
    return page_ && QWebEngineView::forPage(page_) && !just_loading &&
           !page_->leave_question_on_screen() && !QApplication::activeModalWidget();
}

void HangWatch::check() {
    if (!may_be_asked()) {
        // The time without an answer counts only while the page could have answered.
        silent_.start();
        return;
    }
    if (waiting_) {
        if (silent_.elapsed() >= kAnswerLimitMs) {
            end_renderer();
        }
        return;
    }
    if (silent_.elapsed() < kAskEveryMs) {
        return;
    }
    waiting_ = true;
    const quint64 question = ++question_;
    page_->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                         [self = QPointer<HangWatch>(this), question](const QVariant&) {
                             if (self && self->question_ == question) {
                                 self->waiting_ = false;
                                 self->silent_.start();
                             }
                         });
}

void HangWatch::forget_question() {
    // A new document, or none: its time without an answer starts now.
    waiting_ = false;
    ++question_;
    silent_.start();
}

void HangWatch::end_renderer() {
    forget_question();
    if (!platform::end_render_process(page_->renderProcessPid())) {
        return;
    }
    if (QWebEngineView* view = QWebEngineView::forPage(page_)) {
        show_notice(view->window(),
                    QStringLiteral("The POS page stopped answering and is being started again."),
                    NoticeKind::error);
    }
    Q_EMIT renderer_ended();
}

}  // namespace varnelo::app
