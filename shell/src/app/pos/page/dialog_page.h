#pragma once

// What the facilities that look after a POS page need of it: its dialogs, and above all its
// leave-page question, which alone may hold or steer an exit.

#include <QString>
#include <QUrl>

#include "app/window/page_lockdown.h"

namespace varnelo::app {

class DialogPage : public ShellPage {
    Q_OBJECT
public:
    DialogPage(QWebEngineProfile* profile, QObject* parent);

    // The page's leave-page question (its beforeunload) is on screen.
    bool leave_question_on_screen() const { return leave_question_on_screen_; }
    // While an exit waits for the page, only its leave-page question is shown: an alert,
    // confirm or prompt on screen is closed and later ones are answered "cancel" at once, so
    // that none of them can hold or steer the exit.
    void set_exit_waiting(bool waiting);

Q_SIGNALS:
    // The operator answered the leave-page question: leave (true) or stay.
    void leave_question_closed(bool leave);

protected:
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override;

private:
    void close_page_dialogs();

    bool leave_question_on_screen_ = false;
    bool exit_waiting_ = false;
};

}  // namespace varnelo::app
