#include "app/window/dialogs_on_top.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "app/window/application.h"
#include "app/window/page_lockdown.h"
#include "app/window/shell_window.h"
#include "platform/window_owner.h"

namespace varnelo::app {

namespace {

// The shell's top-level window labelled `label` that is `usable` (a window closed and not yet
// deleted may still carry its label).
ShellWindow* shell_window(const char* label, bool (*usable)(const ShellWindow&)) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<ShellWindow*>(widget);
            window && window->label() == QLatin1String(label) && usable(*window)) {
            return window;
        }
    }
    return nullptr;
}

QWidget* main_window() {
    return shell_window(MAIN_LABEL,
                        [](const ShellWindow& w) { return w.windowHandle() != nullptr; });
}

// Gives a window its owner again after each time Qt shows it (see set_window_owner).
class KeepAbove : public QObject {
public:
    KeepAbove(QWidget& window, QWidget& owner) : QObject(&window), owner_(&owner) {
        window.installEventFilter(this);
        if (window.isVisible()) {
            apply(window);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            // After Qt's own show, which takes the owner away on X11.
            QTimer::singleShot(0, this,
                               [this, window = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                                   if (window) {
                                       apply(*window);
                                   }
                               });
        }
        return false;
    }

private:
    void apply(QWidget& window) {
        if (owner_ && window.windowHandle() && owner_->windowHandle()) {
            platform::set_window_owner(window.windowHandle()->winId(),
                                       owner_->windowHandle()->winId());
        }
    }

    QPointer<QWidget> owner_;
};

class DialogsOnTop : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) {
            return false;
        }
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow()) {
            return false;
        }
        const Qt::WindowFlags flags = dialog->windowFlags() | Qt::WindowStaysOnTopHint;
        if (flags != dialog->windowFlags()) {
            // Set on the native window before it is mapped: QWidget::setWindowFlags would
            // hide the dialog and show it again from inside its own show.
            dialog->overrideWindowFlags(flags);
            if (QWindow* handle = dialog->windowHandle()) {
                handle->setFlags(flags);
            }
        }
        if (QWindow* handle = dialog->windowHandle()) {
            // Transient for the till's window, whatever window it belongs to: a window manager
            // lifts the focused fullscreen till above every window that only asks to stay on
            // top (a tap on the till hid the question it waits on), never above its own
            // transients. Staying on top itself, it also comes up above the till's popups.
            // It is still placed over the widget it belongs to.
            QWidget* till = main_window();
            handle->setTransientParent(till && till != dialog ? till->windowHandle() : nullptr);
        }
        QTimer::singleShot(0, dialog, [dialog = QPointer<QDialog>(dialog)] {
            if (dialog && dialog->isVisible()) {
                dialog->raise();
                dialog->activateWindow();
            }
        });
        return false;
    }
};

QPointer<QDialog>& operator_question() {
    static QPointer<QDialog> question;
    return question;
}

bool shown_for_a_page(const QWidget& dialog) {
    if (dialog.objectName() == QLatin1String(FILE_PICKER_NAME)) {
        return true;
    }
    for (const QWidget* w = dialog.parentWidget(); w; w = w->parentWidget()) {
        if (w->inherits("QWebEngineView")) {
            return true;
        }
    }
    return false;
}

// Brings the operator's question back on top, with the keyboard, after whatever else came up.
class QuestionKeeper : public QObject {
public:
    explicit QuestionKeeper(QDialog& question) : QObject(&question), question_(&question) {
        // A page's dialog already on screen would be modal on top of the question's own
        // modality once the question ends: the settings window it opens would take no input.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog != &question && dialog->isVisible() && shown_for_a_page(*dialog)) {
                dialog->reject();
            }
        }
        qApp->installEventFilter(this);
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
            if (focused && question_ && focused != question_->windowHandle()) {
                bring_back();
            }
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched != question_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // Any other dialog shown now (a page's colour or file picker, a print dialog) would
            // be modal above the question, so that it took no more input: it goes at once. Not
            // once the question is answered: what the PIN opened comes up while the question,
            // closed, waits to be deleted.
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && question_ && question_->isVisible() && !question_->isAncestorOf(dialog)) {
                QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            }
            bring_back();
        }
        return false;
    }

private:
    void bring_back() {
        QTimer::singleShot(0, this, [this] {
            if (question_ && question_->isVisible()) {
                question_->raise();
                question_->activateWindow();
            }
        });
    }

    QPointer<QDialog> question_;
};

}  // namespace

void hold_operator_question(QDialog& question) {
    question.setWindowModality(Qt::ApplicationModal);
    operator_question() = &question;
    new QuestionKeeper(question);
}

bool operator_question_open() {
    const QPointer<QDialog>& question = operator_question();
    return question && question->isVisible();
}

bool operator_controls_open() {
    if (operator_question_open()) {
        return true;
    }
    return shell_window(SETTINGS_LABEL, [](const ShellWindow& w) { return w.isVisible(); }) !=
           nullptr;
}

void keep_above(QWidget& window, QWidget& owner) {
    window.winId();
    owner.winId();
    new KeepAbove(window, owner);
}

void keep_dialogs_on_top(QApplication& app) {
    const QString name = QStringLiteral("varnelo-dialogs-on-top");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        return;
    }
    auto* filter = new DialogsOnTop(&app);
    filter->setObjectName(name);
    app.installEventFilter(filter);
}

}  // namespace varnelo::app
