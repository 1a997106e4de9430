#include "app/pos/popup_windows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>
#include <limits>

#include "app/pos/printing.h"
#include "app/pos/remote_page.h"
#include "app/window/application.h"
#include "app/window/page_lockdown.h"
#include "app/window/shell_window.h"
#include "core/identity.h"

namespace varnelo::app {

namespace {

// Longest wait for the new page to tell its window name; a page that never answers (its
// renderer is busy or gone) still gets its window, unnamed.
constexpr int NAME_LOOKUP_MS = 3000;
constexpr QSize DEFAULT_POPUP_SIZE(800, 600);

int pending_popups = 0;

// Remembered popup labels in the order this run last used them, the latest last.
QStringList& popup_uses() {
    static QStringList uses;
    return uses;
}

bool is_popup_label(const QString& label) {
    return label.startsWith(QLatin1String(POPUP_LABEL_PREFIX)) ||
           label.startsWith(QLatin1String("popup#"));
}

QString unnamed_label(const ShellApplication& app) {
    static quint64 counter = 0;
    QString label;
    do {
        label = QStringLiteral("popup#%1").arg(++counter);
    } while (app.find_window(label));
    return label;
}

QString window_title(const QString& page_title) {
    return page_title.trimmed().isEmpty() ? QString::fromUtf8(core::PRODUCT_NAME) : page_title;
}

// The size the page asked for (window.open's width and height), kept on the screens; the
// position only when it lands on a screen, so a customer display can ask for the second one.
void apply_requested_geometry(ShellWindow& window, const QRect& requested) {
    if (!requested.isValid()) {
        return;
    }
    QSize size = requested.size().expandedTo(QSize(120, 80));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    window.resize(size);
    if (!requested.topLeft().isNull() && QGuiApplication::screenAt(requested.center())) {
        window.move(requested.topLeft());
    }
}

// A popup between the engine's request and its window: collects what the page asks for
// before there is a window to ask it of.
class PendingPopup : public QObject {
public:
    PendingPopup(ShellApplication& app, RemotePage* page) : QObject(page), app_(app), page_(page) {
        ++pending_popups;
        connect(page, &QWebEnginePage::geometryChangeRequested, this,
                [this](const QRect& geometry) { requested_ = geometry; });
        connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
            // Closed before it was shown (a receipt written, printed and closed at once):
            // the page goes once its document is printed.
            finished_ = true;
            after_printing(page_, [page = page_] {
                if (page) {
                    page->deleteLater();
                }
            });
        });
        // The window name decides the label, and with it the saved place, so it is known
        // before the window is shown. Read in the shell's own script world, where the page's
        // scripts cannot fake it.
        QTimer::singleShot(0, this, [this] {
            page_->runJavaScript(QStringLiteral("window.name"), QWebEngineScript::ApplicationWorld,
                                 [self = QPointer<PendingPopup>(this)](const QVariant& name) {
                                     if (self) {
                                         self->present(name.toString());
                                     }
                                 });
        });
        QTimer::singleShot(NAME_LOOKUP_MS, this, [this] { present({}); });
    }

    ~PendingPopup() override { --pending_popups; }

private:
    void present(const QString& name) {
        if (finished_ || !page_) {
            return;
        }
        finished_ = true;
        QString label = popup_label_for_name(name);
        const bool named = !label.isEmpty() && !app_.find_window(label);
        if (named && !may_remember_popup(label, app_.remembered_labels())) {
            // A page that went through many names must not lock out the ones it uses daily.
            app_.forget_geometry(
                popup_label_to_evict(app_.remembered_labels(), popup_uses(), app_.window_labels()));
        }
        // A place kept from another screen layout, with the title bar out of reach, is no
        // place to reopen at: the popup opens where the page asks, or in the middle.
        if (named && app_.remembered_labels().contains(label) &&
            !app_.saved_title_bar_reachable(label)) {
            app_.forget_geometry(label);
        }
        const bool remember = named && may_remember_popup(label, app_.remembered_labels());
        if (remember) {
            popup_uses().removeAll(label);
            popup_uses().append(label);
        } else {
            label = unnamed_label(app_);
        }

        WindowDefinition definition;
        definition.label = label;
        definition.title = window_title(page_->title());
        definition.inner_size = DEFAULT_POPUP_SIZE;
        definition.resizable = true;
        // Above the kiosk window, which is fullscreen and would otherwise cover it.
        definition.always_on_top = true;
        auto* window = new ShellWindow(app_, definition);
        apply_requested_geometry(*window, requested_);
        RemotePage* page = page_;
        window->show_page(page);
        connect(page, &QWebEnginePage::titleChanged, window,
                [window](const QString& title) { window->setWindowTitle(window_title(title)); });
        connect(page, &QWebEnginePage::windowCloseRequested, window,
                [page = QPointer<RemotePage>(page), window = QPointer<ShellWindow>(window)] {
                    after_printing(page, [window] {
                        if (window) {
                            window->close();
                        }
                    });
                });
        if (ShellWindow* main = app_.find_window(MAIN_LABEL)) {
            // The popups belong to the till's window: they go with it, and follow its kiosk rules.
            connect(main, &QObject::destroyed, window, &QWidget::close);
            follow_kiosk_lockdown(*window->view(), *main->view());
            window->winId();
            if (window->windowHandle() && main->windowHandle()) {
                window->windowHandle()->setTransientParent(main->windowHandle());
            }
        }
        if (!app_.adopt_window(window, remember)) {
            delete window;
            return;
        }
        window->take_focus();
        deleteLater();
    }

    ShellApplication& app_;
    QPointer<RemotePage> page_;
    QRect requested_;
    bool finished_ = false;
};

}  // namespace

QString popup_label_for_name(const QString& name) {
    if (name.isEmpty() || name.size() > MAX_POPUP_NAME_LENGTH) {
        return {};
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.isSurrogate() || c.category() == QChar::Other_NotAssigned) {
            return {};
        }
    }
    return QLatin1String(POPUP_LABEL_PREFIX) + name;
}

bool may_remember_popup(const QString& label, const QStringList& remembered_labels) {
    if (!label.startsWith(QLatin1String(POPUP_LABEL_PREFIX))) {
        return false;
    }
    if (remembered_labels.contains(label)) {
        return true;
    }
    qsizetype kept = 0;
    for (const QString& known : remembered_labels) {
        kept += known.startsWith(QLatin1String(POPUP_LABEL_PREFIX)) ? 1 : 0;
    }
    return kept < MAX_REMEMBERED_POPUPS;
}

QString popup_label_to_evict(const QStringList& remembered_labels, const QStringList& uses,
                             const QStringList& open_labels) {
    QString oldest;
    qsizetype oldest_use = std::numeric_limits<qsizetype>::max();
    for (const QString& label : remembered_labels) {
        if (!label.startsWith(QLatin1String(POPUP_LABEL_PREFIX)) || open_labels.contains(label)) {
            continue;
        }
        const qsizetype use = uses.indexOf(label);
        if (use < oldest_use) {
            oldest = label;
            oldest_use = use;
        }
    }
    return oldest;
}

QWebEnginePage* open_popup(ShellApplication& app, QWebEnginePage* opener,
                           QWebEnginePage::WebWindowType) {
    qsizetype open = pending_popups;
    for (const QString& label : app.window_labels()) {
        open += is_popup_label(label) ? 1 : 0;
    }
    if (open >= MAX_OPEN_POPUPS) {
        return nullptr;
    }
    // Parented to its opener until its window takes it, so that it never outlives the profile.
    auto* page = new RemotePage(app, app.profile(), opener);
    new PendingPopup(app, page);
    return page;
}

}  // namespace varnelo::app
