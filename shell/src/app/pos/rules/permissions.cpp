#include "app/pos/rules/permissions.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNotification>
#include <QWebEnginePage>
// Qt 6.8 asks through QWebEnginePermission and deprecates the 6.4 feature requests.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#define VARNELO_PERMISSION_OBJECTS 1
#else
#define VARNELO_PERMISSION_OBJECTS 0
#endif
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <memory>

#include "app/pos/rules/terminal.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"

namespace varnelo::app {

namespace {

using core::Grant;

// The kinds a till may grant carry the same names in both versions' requests.
#if VARNELO_PERMISSION_OBJECTS
using Request = QWebEnginePermission::PermissionType;
#else
using Request = QWebEnginePage::Feature;
#endif

bool request_granted(Request request, const core::TerminalSettings& settings) {
    switch (request) {
        case Request::Notifications:
            return settings.grants(Grant::notifications);
        case Request::Geolocation:
            return settings.grants(Grant::geolocation);
        case Request::MediaAudioCapture:
            return settings.grants(Grant::microphone);
        case Request::MediaVideoCapture:
            return settings.grants(Grant::camera);
        case Request::MediaAudioVideoCapture:
            return settings.grants(Grant::camera) && settings.grants(Grant::microphone);
        default:
            // Pointer lock, screen capture and local fonts have no place on a till.
            return false;
    }
}

// Answers each request of `page` with `decide(origin, request, clipboard_read)`.
template <typename Decide>
void answer_requests(QWebEnginePage* page, Decide decide) {
#if VARNELO_PERMISSION_OBJECTS
    // Kept for the session only, as 6.4 did: a grant taken out of terminal.json must not
    // outlive a restart in the profile's folder.
    page->profile()->setPersistentPermissionsPolicy(
        QWebEngineProfile::PersistentPermissionsPolicy::StoreInMemory);
    QObject::connect(page, &QWebEnginePage::permissionRequested, page,
                     [decide](QWebEnginePermission permission) {
                         // The clipboard request is new in 6.8; the page settings made by
                         // ClipboardAccess say the same, so both versions agree.
                         const bool clipboard =
                             permission.permissionType() == Request::ClipboardReadWrite;
                         if (decide(permission.origin(), permission.permissionType(), clipboard)) {
                             permission.grant();
                         } else {
                             permission.deny();
                         }
                     });
#else
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, decide](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature,
                                                    decide(origin, feature, false)
                                                        ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                     });
#endif
}

QWidget* window_of(const QWebEnginePage* page) {
    QWebEngineView* view = QWebEngineView::forPage(page);
    return view ? view->window() : nullptr;
}

constexpr const char* kClipboardGuard = "varnelo-clipboard-guard";

// The engine's clipboard switches hold for the whole page, frames of other origins inside the
// POS page included. In every web document of another origin, before any of its own scripts
// run, a script of the shell's own world takes the clipboard events first: a copy or cut
// reaches no handler of the page and finds nothing selected, so nothing is written; a paste is
// cancelled before its text is seen or inserted. The document cannot undo it: its scripts live
// in another world and never see the listener, which runs before any listener of theirs. The
// asynchronous clipboard (navigator.clipboard) is closed to frames of other origins by the
// engine's own permissions policy. The shell's own pages (launcher, certificate page) keep
// their clipboard: the operator pastes a server address there.
QString clipboard_guard_source(const QUrl& pos_origin) {
    const QString origin = pos_origin.isEmpty()
                               ? QString()
                               : pos_origin.toString(QUrl::RemovePath | QUrl::RemoveQuery |
                                                     QUrl::RemoveFragment | QUrl::FullyEncoded);
    return QStringLiteral(R"JS((function () {
  if (location.origin === %1 || location.protocol === '%2:') return;
  var quiet = function (event) {
    event.stopImmediatePropagation();
    var selection = window.getSelection();
    if (selection) selection.removeAllRanges();
  };
  window.addEventListener('copy', quiet, true);
  window.addEventListener('cut', function (event) { quiet(event); event.preventDefault(); }, true);
  window.addEventListener('paste', function (event) {
    event.stopImmediatePropagation();
    event.preventDefault();
  }, true);
})();)JS")
        .arg(origin.isEmpty() ? QStringLiteral("null")
                              : QStringLiteral("'") + origin + QStringLiteral("'"),
             QLatin1String(BUILTIN_SCHEME));
}

// Into the profile's scripts, not the page's: on Qt 6.8 a page's own scripts now and then
// reached an other-origin frame only after that frame's first scripts had run (measured: the
// frame's copy went through in 4 of 8 first loads of a POS page), where the profile's scripts
// were in place in every one of 10 and more. The profile serves every page of the shell, hence
// the exemptions in the script itself.
void install_clipboard_guard(QWebEngineProfile* profile, ShellApplication& app) {
    QWebEngineScriptCollection& scripts = *profile->scripts();
    const QString source = clipboard_guard_source(pos_server_origin(app));
    const QList<QWebEngineScript> present = scripts.find(QLatin1String(kClipboardGuard));
    if (present.size() == 1 && present.first().sourceCode() == source) {
        return;
    }
    for (const QWebEngineScript& old : present) {
        scripts.remove(old);
    }
    QWebEngineScript guard;
    guard.setName(QLatin1String(kClipboardGuard));
    guard.setWorldId(QWebEngineScript::ApplicationWorld);
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setRunsOnSubFrames(true);
    guard.setSourceCode(source);
    scripts.insert(guard);
}

// The engine's clipboard switches hold for a whole page, its frames included, and the guard
// above reaches only the documents the engine made: a frame of another origin that calls
// document.open() (which takes every listener away), or writes into a blank frame of its own
// (which no profile script reaches), copies and pastes past it. So while a page holds a frame
// of another origin, the switches are off for all of it: copies need a tap, as in a browser,
// and the clipboard read grant waits. A frame is known before it has a document: the page is
// asked before each frame's request. The page is open again from its next document that
// admits no such frame.
class ClipboardAccess : public QObject {
public:
    ClipboardAccess(QWebEnginePage* page, ShellApplication& app)
        : QObject(page), page_(page), app_(app) {
        setObjectName(QStringLiteral("varnelo-clipboard-access"));
        connect(page, &QWebEnginePage::urlChanged, this, &ClipboardAccess::apply);
        connect(page, &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && pending_) {
                        pending_ = false;
                        check_document();
                    }
                });
        apply();
    }

    void navigation_accepted(const QUrl& url, QWebEnginePage::NavigationType type,
                             bool is_main_frame) {
        if (is_main_frame) {
            pending_ = true;
            ++generation_;
            // A document from the history may come back whole, frames and all, with no frame
            // asked for and with the mark of its first look: the page stays closed until a
            // later document.
            foreign_since_request_ = type == QWebEnginePage::NavigationTypeBackForward;
            if (foreign_since_request_ && !foreign_) {
                foreign_ = true;
                apply();
            }
            return;
        }
        const QUrl document = document_origin_address(url);
        const QString scheme = document.scheme();
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
            !is_pos_origin(document, app_)) {
            foreign_ = foreign_since_request_ = true;
            apply();
        }
    }

    // Per page, because Qt 6.4 has no clipboard permission request: the page's settings decide,
    // and they follow the origin the page's top document shows. Writing is what a POS app does
    // (copy a receipt number); reading what a cashier copied elsewhere is a grant of its own.
    void apply() {
        const bool pos = is_pos_origin(page_->url(), app_) && !foreign_;
        const bool read = pos && terminal_settings(app_).grants(Grant::clipboard_read);
        page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, pos);
        page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, read);
        // The POS Server may have changed since the guard was written.
        install_clipboard_guard(page_->profile(), app_);
    }

private:
    // A load that ended may have left the page's document in place (a download, a 204), frames
    // and all. Only a document that is new since the last look holds nothing but what was
    // admitted since the request. The mark lives in the shell's world, out of the page's reach.
    void check_document() {
        const quint64 asked = generation_;
        page_->runJavaScript(
            QStringLiteral("(() => { const fresh = !window.__varneloClipboardSeen;"
                           " window.__varneloClipboardSeen = true; return fresh; })()"),
            QWebEngineScript::ApplicationWorld,
            [self = QPointer<ClipboardAccess>(this), asked](const QVariant& fresh) {
                if (self && self->generation_ == asked && fresh.toBool()) {
                    self->foreign_ = self->foreign_since_request_;
                    self->apply();
                }
            });
    }

    QWebEnginePage* page_;
    ShellApplication& app_;
    bool foreign_ = false;
    // A frame of another origin was admitted since the last top-level request.
    bool foreign_since_request_ = false;
    bool pending_ = false;
    quint64 generation_ = 0;  // top-level requests so far
};

// Remembers what a page's fullscreen request changed, to undo exactly that on exit.
class FullscreenState : public QObject {
public:
    using QObject::QObject;

    void enter(QWebEnginePage* page) {
        QWidget* window = window_of(page);
        if (!window || window->isFullScreen()) {
            // Kiosk mode, or the operator's own F11: the page fills the window already.
            changed_.clear();
            return;
        }
        changed_ = window;
        set_window_fullscreen(window, true);
    }

    void leave() {
        if (QWidget* window = changed_.data()) {
            set_window_fullscreen(window, false);
        }
        changed_.clear();
    }

private:
    static void set_window_fullscreen(QWidget* window, bool on) {
        if (auto* shell_window = qobject_cast<ShellWindow*>(window)) {
            // Its own state keeping copes with the window manager's late answers, and clearing
            // only the fullscreen bit returns a maximized window to maximized.
            shell_window->set_fullscreen(on);
        } else {
            window->setWindowState(on ? window->windowState() | Qt::WindowFullScreen
                                      : window->windowState() & ~Qt::WindowFullScreen);
        }
    }

    QPointer<QWidget> changed_;
};

// A fullscreen window is frameless and covers everything. Only the till's own window, showing
// a document of the POS Server, may become one: a popup (of any origin) would otherwise sit
// above the kiosk window with no way past it, and another origin in the main window is not
// the POS app.
bool may_cover_the_screen(QWebEnginePage* page, const QWebEngineFullScreenRequest& request,
                          ShellApplication& app) {
    const auto* window = qobject_cast<const ShellWindow*>(window_of(page));
    return window && window->label() == QLatin1String(MAIN_LABEL) &&
           window->current_page() == page && is_pos_origin(page->url(), app) &&
           is_pos_origin(request.origin(), app);
}

void present_notification(ShellApplication& app, std::unique_ptr<QWebEngineNotification> note) {
    // The permission was checked when the page asked; a settings change since then still counts.
    if (!note || !is_pos_origin(note->origin(), app) ||
        !terminal_settings(app).grants(Grant::notifications)) {
        return;
    }
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        window = app.find_window(MAIN_LABEL);
    }
    if (!window) {
        return;
    }
    QString text = note->title();
    if (!note->message().isEmpty()) {
        text += text.isEmpty() ? note->message() : QStringLiteral(": ") + note->message();
    }
    show_notice(window, text.left(300));
    note->show();
}

}  // namespace

void attach_permission_policy(QWebEnginePage* page, ShellApplication& app) {
    answer_requests(page, [page, &app](const QUrl& origin, Request request, bool clipboard) {
        // The grants are the POS app's, not its origin's wherever it is shown: a POS frame
        // inside another origin's page (a popup that embeds it) would lend that page the
        // till's camera.
        if (!is_pos_origin(origin, app) || !is_pos_origin(page->url(), app)) {
            return false;
        }
        const core::TerminalSettings settings = terminal_settings(app);
        return clipboard ? settings.grants(Grant::clipboard_read)
                         : request_granted(request, settings);
    });

    new ClipboardAccess(page, app);

    page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    auto* fullscreen = new FullscreenState(page);
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                     [page, fullscreen, &app](QWebEngineFullScreenRequest request) {
                         if (request.toggleOn() && !may_cover_the_screen(page, request, app)) {
                             // Qt 6.4 cannot refuse in a way the page hears: after reject() its
                             // request stays pending for good. So the page gets its fullscreen
                             // inside the window, which stays as it is, and leaves it at once.
                             request.accept();
                             QTimer::singleShot(0, page, [page] {
                                 page->triggerAction(QWebEnginePage::ExitFullScreen);
                             });
                             return;
                         }
                         request.accept();
                         if (request.toggleOn()) {
                             fullscreen->enter(page);
                         } else {
                             fullscreen->leave();
                         }
                     });

    // One presenter serves the whole profile; setting it again for each page changes nothing.
    page->profile()->setNotificationPresenter([&app](std::unique_ptr<QWebEngineNotification> note) {
        present_notification(app, std::move(note));
    });
}

void clipboard_navigation_accepted(QWebEnginePage* page, const QUrl& url,
                                   QWebEnginePage::NavigationType type, bool is_main_frame) {
    if (auto* access = page->findChild<QObject*>(QStringLiteral("varnelo-clipboard-access"),
                                                 Qt::FindDirectChildrenOnly)) {
        static_cast<ClipboardAccess*>(access)->navigation_accepted(url, type, is_main_frame);
    }
}

}  // namespace varnelo::app
