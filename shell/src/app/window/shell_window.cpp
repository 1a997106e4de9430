#include "app/window/shell_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/frame_placement.h"
#include "app/window/launcher_look.h"
#include "app/window/render_backend.h"
#include "app/window/screen_pixels.h"

namespace varnelo::app {

namespace {

// How long the window must have been quiet after leaving full screen before its frame is
// checked against the work area, and how often it is put right at most.
constexpr int FIT_QUIET_MS = 300;
constexpr int FIT_TRIES = 3;
// How many more quiet spells a frame the window manager has not put back yet is waited for.
constexpr int FIT_FRAME_WAITS = 10;
// The longest a launcher that connected outlives the connect when the server's page neither
// loads nor fails.
constexpr int LAUNCHER_RETIRE_MS = 2000;

}  // namespace

LauncherPage::LauncherPage(ShellApplication& app, QWebEngineProfile* profile, const QString& label,
                           QObject* parent)
    : ShellPage(profile, parent) {
    // The launcher has no icon to offer; asking for /favicon.ico would only log a failure.
    settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    if (app.parts().equip_launcher) {
        app.parts().equip_launcher(app, *this, label);
    }
    wear_launcher_background(*this);
    if (render_backend() == RenderBackend::Software) {
        scripts().insert(software_rendering_marker());
    }
}

bool LauncherPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // The launcher stays on the in-program origin; the shell itself moves the window to a
    // server, on a page of its own without the bridge.
    return is_builtin_origin(url);
}

QWebEnginePage* LauncherPage::createWindow(WebWindowType) {
    return nullptr;
}

ShellWindow::ShellWindow(ShellApplication& app, const WindowDefinition& definition)
    : app_(app), label_(definition.label) {
    fit_timer_ = new QTimer(this);
    fit_timer_->setSingleShot(true);
    fit_timer_->setInterval(FIT_QUIET_MS);
    connect(fit_timer_, &QTimer::timeout, this, &ShellWindow::fit_into_work_area);
    // A monitor unplugged while the till runs (the customer display) leaves its windows where
    // the window manager puts them, which may be all but a strip off every screen that is left;
    // a panel or on-screen keyboard that appears covers the bottom of a window, the POS page's
    // buttons included. Either way the window is brought back inside its screen's work area.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ShellWindow::screen_removed);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ShellWindow::screen_added);
    return_timer_ = new QTimer(this);
    return_timer_->setSingleShot(true);
    return_timer_->setInterval(FIT_QUIET_MS);
    connect(return_timer_, &QTimer::timeout, this, &ShellWindow::return_home);
    for (QScreen* each : QGuiApplication::screens()) {
        watch_screen(each);
    }
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(definition.label);
    setWindowTitle(definition.title);
    setWindowIcon(app.window_icon());

    view_ = new QWebEngineView(this);
    lock_down_view(*view_);
    setCentralWidget(view_);
    wear_launcher_background(*this, *view_);

    if (definition.always_on_top) {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    if (!definition.minimum_size.isEmpty()) {
        setMinimumSize(definition.minimum_size);
    }
    if (definition.resizable) {
        resize(definition.inner_size);
    } else {
        setFixedSize(definition.inner_size);
    }
    // A window of the till (settings, a popup) comes up on the till's screen, which need not be
    // the primary one: the cashier works at the till.
    const ShellWindow* till = app.find_window(QString::fromLatin1(MAIN_LABEL));
    const QScreen* screen =
        till && till->screen() ? till->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), definition.inner_size);
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    if (definition.maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

ShellWindow::~ShellWindow() {
    // Nothing may act on this window while its pages go: no exit question is answered now.
    close_guard_ = nullptr;
    while (!facilities_.isEmpty()) {
        delete facilities_.takeLast();
    }
    // Pages go before the view so that none outlives the profile's users.
    give_view(nullptr);
    delete launcher_.data();
    delete remote_.data();
}

QWebEnginePage* ShellWindow::current_page() const {
    // A view asked for its page before it was given one makes a page of its own, and with it
    // the engine's default profile: a second browser context, its network context and a web
    // contents that the first real page then throws away. The facilities ask as they are set
    // up, before the launcher is shown.
    return view_given_page_ ? view_->page() : nullptr;
}

bool ShellWindow::shows_launcher() const {
    return launcher_ && current_page() == launcher_;
}

void ShellWindow::give_view(QWebEnginePage* page) {
    view_given_page_ = page != nullptr;
    view_->setPage(page);
}

void ShellWindow::show_launcher() {
    if (!launcher_) {
        launcher_ = new LauncherPage(app_, app_.profile(), label_, this);
        watch_render_process(launcher_);
    }
    give_view(launcher_);
    Q_EMIT shown_page_changed();
    launcher_->load(builtin_url("/index.html"));
    if (label_ == QLatin1String(MAIN_LABEL) && !app_.settings()->config.server_url.empty()) {
        warm_server_page_after(launcher_);
    }
}

void ShellWindow::warm_server_page_after(QWebEnginePage* launcher) {
    // Once the launcher is up (on a till's two cores its own start comes first), and only
    // while it waits: a launcher that connects sooner finds no warm page and makes one.
    connect(launcher, &QWebEnginePage::loadFinished, this, &ShellWindow::warm_server_page,
            Qt::SingleShotConnection);
}

void ShellWindow::warm_server_page() {
    if (remote_ || !shows_launcher() || !app_.parts().server_page) {
        return;
    }
    // The POS page is made while the splash waits, and its render process started on the
    // page's first, empty document: that document binds the process to no site, so the
    // server's page is loaded into it when the wait ends instead of into a process started
    // only then. Nothing is requested from the server before the launcher connects.
    remote_ = app_.parts().server_page(app_, *this);
    remote_->setParent(this);
    watch_render_process(remote_);
    remote_->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld);
    // The first request of a run also waits for the cookie database to be opened (on a first
    // start, made); that is done now too. It reads the profile's own files, nothing more.
    app_.profile()->cookieStore()->loadAllCookies();
}

core::Expected<void> ShellWindow::navigate(const QUrl& url, bool afresh) {
    if (!url.isValid() || url.scheme() == QLatin1String(BUILTIN_SCHEME)) {
        return core::Error{"cannot navigate to " + url.toString().toStdString()};
    }
    ++navigations_;
    if (!app_.parts().server_page) {
        return core::Error{"this shell shows no server pages"};
    }
    // Afresh means on a page of its own too: the old page's renderer keeps the app's scripts in
    // a memory cache of its own, which no header reaches.
    QPointer<ShellPage> replaced;
    // A page whose render process died would get the engine's new process for the old one,
    // which never receives the profile's scripts (see on_render_process_gone): it is replaced.
    if ((afresh || remote_renderer_gone_) && remote_) {
        replaced = remote_;
        remote_.clear();
    }
    if (!remote_) {
        remote_renderer_gone_ = false;
        remote_ = app_.parts().server_page(app_, *this);
        remote_->setParent(this);
        watch_render_process(remote_);
    }
    // The launcher page (and with it the bridge) is detached from the view before the remote
    // document is requested, so no remote document ever shares a page with the channel.
    if (current_page() != remote_) {
        give_view(remote_);
        Q_EMIT shown_page_changed();
    }
    if (replaced) {
        replaced->deleteLater();
    }
    if (launcher_) {
        // Taking a page down costs this thread some milliseconds, which here would come between
        // the connect and the server's first request. The launcher, detached above, goes once
        // the server's page has loaded or failed, and soon in any case.
        LauncherPage* launcher = launcher_;
        launcher_.clear();
        connect(remote_, &QWebEnginePage::loadFinished, launcher, &QObject::deleteLater,
                Qt::SingleShotConnection);
        QTimer::singleShot(LAUNCHER_RETIRE_MS, launcher, &QObject::deleteLater);
    }
    if (afresh) {
        remote_->load_afresh(url);
    } else {
        remote_->load(url);
    }
    return {};
}

QWebEnginePage* ShellWindow::show_waiting_launcher(const QString& address) {
    // As at startup, the launcher and with it the bridge get a page of their own; the POS page
    // that failed is dropped with its render process, and a fresh one brings the POS back.
    if (launcher_) {
        launcher_->deleteLater();
    }
    launcher_ = new LauncherPage(app_, app_.profile(), label_, this);
    watch_render_process(launcher_);
    give_view(launcher_);
    Q_EMIT shown_page_changed();
    if (remote_) {
        remote_->deleteLater();
        remote_.clear();
    }
    QUrl url = builtin_url("/index.html");
    url.setFragment("wait=" + QString::fromLatin1(QUrl::toPercentEncoding(address)),
                    QUrl::StrictMode);
    launcher_->load(url);
    warm_server_page_after(launcher_);
    return launcher_;
}

void ShellWindow::add_facility(QObject* facility, CloseGuard* close_guard) {
    facility->setParent(this);
    facilities_.append(facility);
    if (close_guard) {
        close_guard_ = close_guard;
    }
}

void ShellWindow::ask_page_to_leave(std::function<void()> leave) {
    if (close_guard_) {
        close_guard_->ask(std::move(leave));
    } else {
        leave();
    }
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    // Alt+F4 or the title bar while the POS page shows a sale: the page is asked first, and the
    // window closes only once it agrees.
    if (close_guard_ && !close_agreed_ && close_guard_->shows_guarded_page()) {
        event->ignore();
        close_guard_->ask([this] {
            close_agreed_ = true;
            close();
        });
        return;
    }
    QMainWindow::closeEvent(event);
}

void ShellWindow::show_page(ShellPage* page) {
    if (!page || page == remote_) {
        return;
    }
    page->setParent(this);
    remote_ = page;
    watch_render_process(page);
    give_view(page);
    Q_EMIT shown_page_changed();
}

void ShellWindow::evaluate_script(const QString& script) {
    if (QWebEnginePage* page = current_page()) {
        page->runJavaScript(script);
    }
}

namespace {

// A page whose process also has the profile's scripts runs them twice in a document, which does
// them no harm: the receipts keep one store, print() is followed once, and the first clipboard
// listener stops the second.
void carry_profile_scripts(QWebEnginePage& page) {
    for (const QWebEngineScript& script : page.profile()->scripts()->toList()) {
        if (page.scripts().find(script.name()).isEmpty()) {
            page.scripts().insert(script);
        }
    }
}

constexpr const char* LAST_URL = "varnelo-last-url";

}  // namespace

void ShellWindow::watch_render_process(QWebEnginePage* page) {
    if (!page->url().isEmpty()) {
        page->setProperty(LAST_URL, page->url());
    }
    connect(page, &QWebEnginePage::urlChanged, page, [page](const QUrl& url) {
        if (!url.isEmpty()) {
            page->setProperty(LAST_URL, url);
        }
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page = QPointer<QWebEnginePage>(page)](
                QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (page) {
                    on_render_process_gone(page, status);
                }
            });
}

void ShellWindow::on_render_process_gone(QWebEnginePage* page,
                                         QWebEnginePage::RenderProcessTerminationStatus status) {
    if (status == QWebEnginePage::NormalTerminationStatus) {
        return;
    }
    if (page == remote_.data()) {
        remote_renderer_gone_ = true;
    }
    // A till that shows a blank window is useless: bring the page back at once. A page that
    // dies again soon after it was brought back (it crashes as it loads) waits longer each time,
    // so that it does not spin the machine; one that ran for a while starts afresh.
    static constexpr qint64 kCrashLoopMs = 10'000;
    if (!brought_back_.isValid() || brought_back_.elapsed() > kCrashLoopMs) {
        render_failures_ = 0;
    }
    const int delay_ms =
        render_failures_ == 0 ? 0 : std::min(500 << std::min(render_failures_, 6), 30'000);
    ++render_failures_;
    // Qt 6.8 now and then reports no address for a page whose process has just died (a window
    // the page opened, whose opener went with the same process): the last one it showed is the
    // one to load.
    QUrl url = page->url();
    if (url.isEmpty()) {
        url = page->property(LAST_URL).toUrl();
    }
    // A page sent elsewhere meanwhile (a Reconnect, a connect to another server) is not taken
    // back to where it died.
    const quint64 navigation = navigations_;
    QTimer::singleShot(
        delay_ms, this, [this, page = QPointer<QWebEnginePage>(page), url, navigation] {
            if (!page || current_page() != page || navigations_ != navigation) {
                return;
            }
            brought_back_.start();
            // The till's page comes back on a page of its own. Loaded again on the same page it
            // would get a render process the engine starts afresh for the old one, and that process
            // never receives the profile's scripts (the engine sends them once per process it
            // tracks, and it keeps tracking the dead one): receipts would print the document as it
            // was after the page tidied up, and the clipboard guard would be gone. A window the
            // page opened keeps its page, and with it its opener; it gets the profile's scripts as
            // scripts of its own, which the engine hands every new process of the page.
            if (label_ == QLatin1String(MAIN_LABEL) && page.data() == remote_.data() &&
                url.isValid() && !url.isEmpty() && navigate(url, true).ok()) {
                return;
            }
            carry_profile_scripts(*page);
            if (url.isValid() && !url.isEmpty()) {
                page->load(url);
            } else {
                page->triggerAction(QWebEnginePage::Reload);
            }
        });
}

Qt::WindowStates ShellWindow::effective_state() const {
    // Qt learns the window manager's answer to a state request asynchronously, and the answer
    // to an earlier request can arrive after a later request was made (two quick presses of
    // F11). For a moment after a request, what we asked for last is the window's state.
    static constexpr qint64 kConfirmationWindowMs = 1500;
    if (requested_state_ && requested_clock_.isValid() &&
        requested_clock_.elapsed() < kConfirmationWindowMs) {
        return *requested_state_;
    }
    return windowState();
}

bool ShellWindow::is_fullscreen() const {
    return effective_state().testFlag(Qt::WindowFullScreen);
}

bool ShellWindow::is_maximized() const {
    return effective_state().testFlag(Qt::WindowMaximized);
}

bool ShellWindow::is_decorated() const {
    return !windowFlags().testFlag(Qt::FramelessWindowHint);
}

void ShellWindow::set_state_bit(Qt::WindowState bit, bool on) {
    const Qt::WindowStates before = effective_state();
    const Qt::WindowStates after = on ? (before | bit) : (before & ~bit);
    if (after == before) {
        return;
    }
    requested_state_ = after;
    requested_clock_.start();
    if (after != windowState()) {
        setWindowState(after);
    } else if (QWindow* handle = windowHandle()) {
        // Qt believes (from a stale answer) that the window is already there and would drop
        // the request; state the current request first so that the change is sent.
        handle->setWindowStates(before);
        handle->setWindowStates(after);
    }
}

void ShellWindow::set_fullscreen(bool on) {
    if (!on && is_fullscreen()) {
        fits_left_ = FIT_TRIES;
        frame_waits_left_ = FIT_FRAME_WAITS;
    }
    set_state_bit(Qt::WindowFullScreen, on);
}

void ShellWindow::watch_screen(QScreen* watched) {
    connect(watched, &QScreen::availableGeometryChanged, this, [this, watched] {
        if (screen() == watched) {
            fit_after_screen_change();
        }
    });
}

void ShellWindow::screen_removed(QScreen* gone) {
    if (!home_screen_.isEmpty() && gone->name() == home_screen_) {
        away_from_home_ = true;
        placed_while_away_.reset();
    }
    fit_after_screen_change();
}

void ShellWindow::screen_added(QScreen* added) {
    watch_screen(added);
    if (away_from_home_ && added->name() == home_screen_) {
        // Its geometry and work area are reported in a burst too.
        return_timer_->start();
    }
}

void ShellWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    note_home();
}

void ShellWindow::note_home() {
    const QWindow* handle = windowHandle();
    if (away_from_home_ || !handle || !isVisible() || windowState() != Qt::WindowNoState) {
        return;
    }
    // A window the window manager has pushed half off a monitor that is going keeps the home
    // it had.
    const QRect frame = handle->frameGeometry();
    for (const QScreen* each : QGuiApplication::screens()) {
        if (each->geometry().contains(frame)) {
            home_screen_ = each->name();
            home_place_ = frame.topLeft();
            home_physical_ = logical_to_physical(frame.topLeft(), screen_scale(*each));
            return;
        }
    }
}

bool ShellWindow::still_where_placed_while_away() const {
    const QWindow* handle = windowHandle();
    if (!away_from_home_ || !placed_while_away_ || !handle || !isVisible() ||
        windowState() != Qt::WindowNoState) {
        return false;
    }
    // The window manager's answer may be off by the frame.
    const QMargins margins = handle->frameMargins();
    const QPoint moved = handle->frameGeometry().topLeft() - *placed_while_away_;
    return std::abs(moved.x()) <= margins.left() + margins.right() + 1 &&
           std::abs(moved.y()) <= margins.top() + margins.bottom() + 1;
}

std::optional<QPoint> ShellWindow::place_on_gone_monitor() const {
    if (!still_where_placed_while_away()) {
        return std::nullopt;
    }
    return home_physical_;
}

void ShellWindow::return_home() {
    const QScreen* home = nullptr;
    for (const QScreen* each : QGuiApplication::screens()) {
        if (each->name() == home_screen_) {
            home = each;
        }
    }
    QWindow* handle = windowHandle();
    if (!home || !handle) {
        return;
    }
    // Only the window that still stands where it was put goes back: one the cashier has moved
    // since stays where the cashier wants it.
    const bool untouched = still_where_placed_while_away();
    away_from_home_ = false;
    placed_while_away_.reset();
    if (!untouched) {
        note_home();
        return;
    }
    const FrameFit fit = fit_frame(home->availableGeometry(), size(), minimumSize(),
                                   handle->frameMargins(), home_place_);
    resize(fit.inner);
    move(fit.place);
}

void ShellWindow::fit_after_screen_change() {
    fits_left_ = FIT_TRIES;
    frame_waits_left_ = FIT_FRAME_WAITS;
    // The window manager moves the windows of a monitor that went, and Qt gives them another
    // screen, in a burst of reports after the change: look once it is quiet.
    fit_timer_->start();
}

void ShellWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && fits_left_ > 0) {
        // The window manager places the window in a burst of reports: look once it is quiet.
        fit_timer_->start();
    }
}

void ShellWindow::fit_into_work_area() {
    const Qt::WindowStates state = windowState();
    QWindow* handle = windowHandle();
    if (fits_left_ <= 0 || !handle || !isVisible() ||
        (state & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))) {
        // Full screen, maximized or minimized, the window manager fits the window to the screen
        // itself; taken back to normal, it gets the place it had before, which may be on a
        // monitor that has gone since: the fit waits for that. A hidden window has no frame.
        if (!isVisible() && !(state & Qt::WindowFullScreen)) {
            fits_left_ = 0;
        }
        return;
    }
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) {
        return;
    }
    // Out of kiosk mode the window gets its frame back some time after the state changed, later
    // still on a busy machine; until then the frame looks like the window alone, and a window
    // as large as the screen would be taken to fit.
    if (is_decorated() && handle->frameMargins().isNull() && frame_waits_left_ > 0) {
        --frame_waits_left_;
        fit_timer_->start();
        return;
    }
    const QRect area = on->availableGeometry();
    const QRect frame = handle->frameGeometry();
    if (area.contains(frame)) {
        fits_left_ = 0;
        if (away_from_home_ && !placed_while_away_) {
            placed_while_away_ = frame.topLeft();
        }
        return;
    }
    --fits_left_;
    const FrameFit fit =
        fit_frame(area, size(), minimumSize(), handle->frameMargins(), frame.topLeft());
    resize(fit.inner);
    move(fit.place);
    if (away_from_home_) {
        placed_while_away_ = fit.place;
    }
    // Once the window manager has answered, the frame it reports is checked again.
    fit_timer_->start();
}

void ShellWindow::maximize() {
    set_state_bit(Qt::WindowMaximized, true);
}

void ShellWindow::unmaximize() {
    set_state_bit(Qt::WindowMaximized, false);
}

void ShellWindow::set_decorated(bool on) {
    if (is_decorated() == on) {
        return;
    }
    const Qt::WindowFlags flags =
        on ? (windowFlags() & ~Qt::FramelessWindowHint) : (windowFlags() | Qt::FramelessWindowHint);
    if (QWindow* handle = windowHandle(); handle && isVisible()) {
        // QWidget::setWindowFlags hides a shown window and maps it again, which races with the
        // window manager's handling of a fullscreen or maximize request made right before or
        // after. The native window takes the new frame hint in place.
        overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    setWindowFlags(flags);
}

void ShellWindow::take_focus() {
    // Without a taskbar (kiosk mode) a minimized window could not be found again.
    if (windowState().testFlag(Qt::WindowMinimized) || !isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
    raise();
    activateWindow();
    view_->setFocus();
}

}  // namespace varnelo::app
