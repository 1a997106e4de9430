#include "app/pos/popups/popup_windows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "app/pos/receipts/printing.h"
#include "app/window/application.h"
#include "app/window/dialogs_on_top.h"
#include "app/window/frame_placement.h"
#include "app/window/page_lockdown.h"
#include "app/window/shell_window.h"
#include "core/identity.h"

namespace varnelo::app {

namespace {

// Longest wait for the new page to tell its window name; a page that never answers (its
// renderer is busy or gone) still gets its window, unnamed.
constexpr int NAME_LOOKUP_MS = 3000;
constexpr QSize DEFAULT_POPUP_SIZE(800, 600);

// Qt WebEngine before 6.8 (Chromium 102) ends the whole program (SIGSEGV in the browser
// process) when a popup that has never left about:blank gets content painted while a view
// shows it — which is what a POS does that writes its receipt into window.open(''). Such a
// popup is kept without a view, where it is safe: it still prints from its page, and what it
// shows reaches the screen as a read-only copy, until it loads a real address and is shown
// itself. Qt 6.8 paints such popups without harm.
constexpr bool BLANK_POPUPS_NEED_A_STAND_IN = QT_VERSION < QT_VERSION_CHECK(6, 8, 0);
// How often a blank popup's document is looked at for a change to copy.
constexpr int STAND_IN_REFRESH_MS = 400;
// QWebEnginePage::setHtml hands the engine a data: URL, which is limited to 2 MB.
constexpr qsizetype MAX_STAND_IN_DOCUMENT = 1'500'000;

// The popup's document as it stands, and whether it shows anything yet. Read in the shell's
// own script world.
constexpr const char* SNAPSHOT_SCRIPT = R"JS((() => {
  const d = document;
  if (!d.documentElement) { return { shows: false }; }
  const body = d.body;
  const shows = !!body && (body.innerText.trim() !== '' ||
                           body.querySelector('img, svg, canvas, video, object') !== null);
  return { shows, title: d.title, base: d.baseURI,
           html: (d.doctype ? '<!doctype html>' : '') + d.documentElement.outerHTML };
})())JS";

// A page's "print(); close();" reaches the shell as two requests, and the print request can
// come in just after the close request: a popup asked to close is given this long for a
// print() made right before, and then closes once everything it printed is done.
constexpr int CLOSE_GRACE_MS = 500;

void close_when_printed(QWebEnginePage* page, std::function<void()> then) {
    QTimer::singleShot(CLOSE_GRACE_MS, page, [page, then = std::move(then)]() mutable {
        after_printing(page, std::move(then));
    });
}

bool is_blank(const QUrl& url) {
    return url.isEmpty() || url.scheme() == QLatin1String("about");
}

// The read-only copy of a blank popup. Scripts are off (the popup runs its own), and it goes
// nowhere but to the copies the shell gives it.
class StandInPage : public ShellPage {
public:
    StandInPage(QWebEngineProfile* profile, QObject* parent) : ShellPage(profile, parent) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    }

    void show_copy(const QString& html, const QUrl& base) {
        copy_requested_ = true;
        setHtml(html, base);
    }

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool is_main_frame) override {
        return is_main_frame && std::exchange(copy_requested_, false);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    bool copy_requested_ = false;
};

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
// Whether the page's position was taken.
bool apply_requested_geometry(ShellWindow& window, const QRect& requested) {
    if (!requested.isValid()) {
        return false;
    }
    QSize size = requested.size().expandedTo(QSize(120, 80));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    window.resize(size);
    if (!requested.topLeft().isNull() && QGuiApplication::screenAt(requested.center())) {
        window.move(requested.topLeft());
        return true;
    }
    return false;
}

int overlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : both.width() * both.height();
}

// A windowed till leaves room on its screen: a popup the window manager would centre over it
// (its owner) would take the taps meant for the till's buttons. It goes beside the till, on
// the side with room, or where it covers the least of the till, always inside the work area.
void place_beside(ShellWindow& popup, const ShellWindow& till) {
    const QWindow* till_handle = till.windowHandle();
    const QScreen* screen = till.screen() ? till.screen() : QGuiApplication::primaryScreen();
    if (!till_handle || !screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect till_frame = till_handle->frameGeometry();
    // The popup has no frame yet: it gets the one its till has.
    const QSize outer = popup.size().grownBy(till_handle->frameMargins());
    const auto inside = [&](QPoint at) {
        at.setX(
            std::max(area.left(), std::min(at.x(), area.left() + area.width() - outer.width())));
        at.setY(
            std::max(area.top(), std::min(at.y(), area.top() + area.height() - outer.height())));
        return QRect(at, outer);
    };
    const QRect candidates[] = {
        inside({till_frame.left() + till_frame.width(), till_frame.top()}),   // right
        inside({till_frame.left() - outer.width(), till_frame.top()}),        // left
        inside({till_frame.left(), till_frame.top() + till_frame.height()}),  // below
        inside({till_frame.left(), till_frame.top() - outer.height()}),       // above
    };
    const QRect* best = &candidates[0];
    for (const QRect& candidate : candidates) {
        if (overlap(candidate, till_frame) < overlap(*best, till_frame)) {
            best = &candidate;
        }
    }
    place_frame_at(popup, best->topLeft());
}

// A popup between the engine's request and its window: collects what the page asks for
// before there is a window to ask it of.
class PendingPopup : public QObject {
public:
    PendingPopup(ShellApplication& app, ShellPage* page) : QObject(page), app_(app), page_(page) {
        ++pending_popups;
        connect(page, &QWebEnginePage::geometryChangeRequested, this,
                [this](const QRect& geometry) { requested_ = geometry; });
        connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
            // Closed before it was shown (a receipt written, printed and closed at once):
            // the page goes once its document is printed.
            finished_ = true;
            close_when_printed(page_, [page = page_] {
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

    ~PendingPopup() override {
        --pending_popups;
        // The popup is gone (closed by its page, or with its opener): so is its copy.
        if (stand_in_window_) {
            stand_in_window_->close();
        }
    }

private:
    void present(const QString& name) {
        if (finished_ || !page_) {
            return;
        }
        if (BLANK_POPUPS_NEED_A_STAND_IN && is_blank(page_->url())) {
            hold_blank(name);
            return;
        }
        finished_ = true;
        if (stand_in_window_) {
            stand_in_window_->close();
        }
        ShellPage* page = page_;
        ShellWindow* window = open_window(name, page);
        if (!window) {
            return;
        }
        connect(page, &QWebEnginePage::windowCloseRequested, window,
                [page = QPointer<ShellPage>(page), window = QPointer<ShellWindow>(window)] {
                    close_when_printed(page, [window] {
                        if (window) {
                            window->close();
                        }
                    });
                });
        // While the operator's PIN is asked or the settings window is open, a page's new window
        // does not take the keyboard.
        if (!operator_controls_open()) {
            window->take_focus();
        }
        deleteLater();
    }

    // A window of the popup's own, showing `shown` (the popup's page, or its copy); null when
    // it could not be registered.
    ShellWindow* open_window(const QString& name, ShellPage* shown) {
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
        // Nor does the window manager give it the keyboard as it maps it.
        window->setAttribute(Qt::WA_ShowWithoutActivating, operator_controls_open());
        const bool placed_by_page = apply_requested_geometry(*window, requested_);
        window->show_page(shown);
        connect(page_, &QWebEnginePage::titleChanged, window,
                [window](const QString& title) { window->setWindowTitle(window_title(title)); });
        if (ShellWindow* main = app_.find_window(MAIN_LABEL)) {
            // The popups belong to the till's window: they go with it, and follow its kiosk rules.
            connect(main, &QObject::destroyed, window, &QWidget::close);
            follow_kiosk_lockdown(*window->view(), *main->view());
            keep_above(*window, *main);
            // A place kept for the name is restored when the window is adopted.
            const bool kept_place = remember && app_.remembered_labels().contains(label);
            if (!placed_by_page && !kept_place && !main->is_fullscreen()) {
                place_beside(*window, *main);
            }
        }
        if (!app_.adopt_window(window, remember)) {
            delete window;
            return nullptr;
        }
        return window;
    }

    // Keeps a popup that is still on about:blank away from any view: shown as a copy while it
    // shows something, and as itself once it loads a real address.
    void hold_blank(const QString& name) {
        if (holding_) {
            return;
        }
        holding_ = true;
        name_ = name;
        connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            if (!is_blank(url)) {
                refresh_.stop();
                present(name_);
            }
        });
        connect(&refresh_, &QTimer::timeout, this, &PendingPopup::refresh_stand_in);
        refresh_.start(STAND_IN_REFRESH_MS);
    }

    void refresh_stand_in() {
        // A receipt written, printed and closed at once never flashes up as a copy.
        if (finished_ || !page_ || snapshot_pending_ || printing_pending(page_)) {
            return;
        }
        snapshot_pending_ = true;
        page_->runJavaScript(QString::fromUtf8(SNAPSHOT_SCRIPT), QWebEngineScript::ApplicationWorld,
                             [self = QPointer<PendingPopup>(this)](const QVariant& result) {
                                 if (self) {
                                     self->snapshot_pending_ = false;
                                     self->show_snapshot(result.toMap());
                                 }
                             });
    }

    void show_snapshot(const QVariantMap& snapshot) {
        if (finished_ || !page_ || !is_blank(page_->url()) || printing_pending(page_)) {
            return;
        }
        const QString html = snapshot.value("html").toString();
        if (!snapshot.value("shows").toBool() || html == shown_html_ ||
            html.size() > MAX_STAND_IN_DOCUMENT) {
            return;
        }
        shown_html_ = html;
        if (!stand_in_window_) {
            auto* copy = new StandInPage(app_.profile(), nullptr);
            ShellWindow* window = open_window(name_, copy);
            if (!window) {
                delete copy;
                return;
            }
            stand_in_window_ = window;
            stand_in_ = copy;
            // The operator closing the copy closes the popup, as closing its window would.
            connect(window, &QObject::destroyed, page_, [this, page = QPointer<ShellPage>(page_)] {
                if (page && !finished_) {
                    finished_ = true;
                    page->deleteLater();
                }
            });
            if (!operator_controls_open()) {
                window->take_focus();
            }
        }
        if (stand_in_) {
            stand_in_->show_copy(html, QUrl(snapshot.value("base").toString()));
        }
    }

    ShellApplication& app_;
    QPointer<ShellPage> page_;
    QRect requested_;
    bool finished_ = false;
    // A blank popup held away from any view, and its copy on screen.
    bool holding_ = false;
    QString name_;
    QTimer refresh_;
    bool snapshot_pending_ = false;
    QString shown_html_;
    QPointer<ShellWindow> stand_in_window_;
    QPointer<StandInPage> stand_in_;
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
                           QWebEnginePage::WebWindowType, const PopupPageMaker& make_page) {
    qsizetype open = pending_popups;
    for (const QString& label : app.window_labels()) {
        open += is_popup_label(label) ? 1 : 0;
    }
    if (open >= MAX_OPEN_POPUPS) {
        return nullptr;
    }
    // Parented to its opener until its window takes it, so that it never outlives the profile.
    ShellPage* page = make_page(opener);
    new PendingPopup(app, page);
    return page;
}

}  // namespace varnelo::app
