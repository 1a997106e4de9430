#include "app/pos/hang_watch.h"

#include <QApplication>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "app/pos/remote_page.h"
#include "app/window/notice.h"
#include "platform/render_process.h"

namespace varnelo::app {

HangWatch::HangWatch(RemotePage* page) : QObject(page), page_(page) {
    connect(page, &QWebEnginePage::loadStarted, this, [this] { loading_ = true; });
    connect(page, &QWebEnginePage::loadFinished, this, [this] { loading_ = false; });
    // A renderer that went (ended here or by itself) has nothing left to answer.
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        waiting_ = false;
        ++question_;
    });
    connect(&timer_, &QTimer::timeout, this, &HangWatch::check);
    timer_.start(kCheckEveryMs);
}

bool HangWatch::may_be_asked() const {
    // Loading a document or showing a question to the operator, a renderer is not expected
    // to answer; neither is a page no one sees.
    return page_ && QWebEngineView::forPage(page_) && !loading_ &&
           !page_->leave_question_on_screen() && !QApplication::activeModalWidget();
}

void HangWatch::check() {
    if (!may_be_asked()) {
        // The time without an answer counts only while the page could have answered.
        if (waiting_) {
            asked_.start();
        }
        return;
    }
    if (waiting_) {
        if (asked_.elapsed() >= kAnswerLimitMs) {
            end_renderer();
        }
        return;
    }
    waiting_ = true;
    asked_.start();
    const quint64 question = ++question_;
    page_->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                         [self = QPointer<HangWatch>(this), question](const QVariant&) {
                             if (self && self->question_ == question) {
                                 self->waiting_ = false;
                             }
                         });
}

void HangWatch::end_renderer() {
    waiting_ = false;
    ++question_;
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
