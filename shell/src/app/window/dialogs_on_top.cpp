#include "app/window/dialogs_on_top.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace varnelo::app {

namespace {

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
            // A dialog transient for one window is stacked with that window (X11 window
            // managers keep it just above its parent, below a popup that stays on top). With
            // no transient parent Qt makes it transient for the whole program, above all of
            // its windows. It is still placed over the widget it belongs to.
            handle->setTransientParent(nullptr);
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

}  // namespace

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
