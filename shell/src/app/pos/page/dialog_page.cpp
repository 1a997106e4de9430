#include "app/pos/page/dialog_page.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineView>

#include "app/window/dialogs_on_top.h"

namespace varnelo::app {

DialogPage::DialogPage(QWebEngineProfile* profile, QObject* parent) : ShellPage(profile, parent) {}

namespace {

// Qt 6.4 hands the page's leave-page question to javaScriptConfirm, with its own text in place
// of the page's: that text is the only way to tell it from a confirm() of the page. A page
// that asks confirm() with the very same words can only hold the exit as its beforeunload
// could.
bool is_leave_question(const QString& message) {
    return message == QCoreApplication::translate("QWebEnginePage",
                                                  "Are you sure you want to leave this page? "
                                                  "Changes that you made may not be saved.");
}

}  // namespace

void DialogPage::set_exit_waiting(bool waiting) {
    exit_waiting_ = waiting;
    if (waiting) {
        close_page_dialogs();
    }
}

void DialogPage::close_page_dialogs() {
    // Qt's dialogs for the page are children of its view; the leave-page question never shares
    // the screen with another dialog of the page, whose script waits on the one that is open.
    QWebEngineView* view = QWebEngineView::forPage(this);
    if (!view || leave_question_on_screen_) {
        return;
    }
    for (QDialog* dialog : view->findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
            dialog->reject();
        }
    }
}

void DialogPage::javaScriptAlert(const QUrl& origin, const QString& message) {
    if (!exit_waiting_ && !operator_controls_open()) {
        QWebEnginePage::javaScriptAlert(origin, message);
    }
}

bool DialogPage::javaScriptConfirm(const QUrl& origin, const QString& message) {
    // The real leave-page question comes only once the PIN is given (an exit); while the
    // question is up, one with its words is the page's own.
    if (operator_question_open()) {
        return false;
    }
    if (!is_leave_question(message)) {
        return !exit_waiting_ && !operator_controls_open() &&
               QWebEnginePage::javaScriptConfirm(origin, message);
    }
    leave_question_on_screen_ = true;
    // Titled in words, not with the page's address: the cashier is asked whether to leave the
    // POS app, perhaps in the middle of a sale.
    QMessageBox question(QMessageBox::Question, QStringLiteral("Leave the POS app?"), message,
                         QMessageBox::NoButton, QWebEngineView::forPage(this));
    QPushButton* leave_button =
        question.addButton(QStringLiteral("Leave"), QMessageBox::AcceptRole);
    question.setEscapeButton(question.addButton(QStringLiteral("Stay"), QMessageBox::RejectRole));
    question.setDefaultButton(leave_button);
    question.exec();
    const bool leave = question.clickedButton() == leave_button;
    leave_question_on_screen_ = false;
    Q_EMIT leave_question_closed(leave);
    return leave;
}

bool DialogPage::javaScriptPrompt(const QUrl& origin, const QString& message,
                                  const QString& default_value, QString* result) {
    return !exit_waiting_ && !operator_controls_open() &&
           QWebEnginePage::javaScriptPrompt(origin, message, default_value, result);
}

}  // namespace varnelo::app
