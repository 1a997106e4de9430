#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <optional>

#include "app/window/page_lockdown.h"
#include "core/expected.h"

class QScreen;
class QWebEngineView;
class QWebEngineProfile;

namespace varnelo::app {

class ShellApplication;

// Everything a window is created from.
struct WindowDefinition {
    QString label;
    QString title;
    QSize inner_size;        // logical pixels
    QSize minimum_size;      // logical pixels; empty for none
    bool maximized = false;  // start maximized
    bool resizable = true;
    bool always_on_top = false;
};

// The launcher page: the only kind of page that carries the bridge. It never leaves the
// in-program origin on its own; the shell moves the window to a server by swapping pages.
class LauncherPage : public ShellPage {
    Q_OBJECT
public:
    LauncherPage(ShellApplication& app, QWebEngineProfile* profile, const QString& label,
                 QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// What may hold a window's close until its page agrees (the POS page's leave-page question).
class CloseGuard {
public:
    virtual ~CloseGuard() = default;
    // Whether the window shows a page that is asked first.
    virtual bool shows_guarded_page() const = 0;
    // Runs `leave` once the page agrees, or at once when there is no page to ask.
    virtual void ask(std::function<void()> leave) = 0;
};

class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    ShellWindow(ShellApplication& app, const WindowDefinition& definition);
    ~ShellWindow() override;

    QString label() const { return label_; }
    QWebEngineView* view() const { return view_; }
    QWebEnginePage* current_page() const;
    bool shows_launcher() const;

    void show_launcher();
    // The launcher's waiting splash for `address`, on a fresh page, in place of a POS page whose
    // server is away (the failed page goes). Returns the new page.
    QWebEnginePage* show_waiting_launcher(const QString& address);
    // Asks the POS page, if one is shown, whether it may go; runs `leave` when it may.
    void ask_page_to_leave(std::function<void()> leave);
    // Hands the view a fresh page without the bridge when it still shows the launcher. With
    // `afresh`, nothing of the page comes from the HTTP cache.
    core::Expected<void> navigate(const QUrl& url, bool afresh = false);
    // Shows a remote page made elsewhere (one the engine filled for a popup); the window owns it.
    void show_page(ShellPage* page);

    // Gives the window a facility of its own (a child object) that goes before its pages do,
    // the last given first. A facility that is also a `CloseGuard` decides the window's close.
    void add_facility(QObject* facility, CloseGuard* close_guard = nullptr);
    void evaluate_script(const QString& script);

    bool is_fullscreen() const;
    bool is_maximized() const;
    void set_fullscreen(bool on);
    void set_decorated(bool on);
    bool is_decorated() const;
    void maximize();
    void unmaximize();
    void take_focus();
    // While the window stands where it was put when the monitor it was on went, the frame's
    // place on that monitor (physical pixels): the place to remember it by.
    std::optional<QPoint> place_on_gone_monitor() const;

Q_SIGNALS:
    // The view went over to another page: the launcher, or a page of a server.
    void shown_page_changed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    Qt::WindowStates effective_state() const;
    void watch_screen(QScreen* screen);
    void screen_removed(QScreen* gone);
    void screen_added(QScreen* added);
    void fit_after_screen_change();
    void note_home();
    bool still_where_placed_while_away() const;
    void return_home();
    void fit_into_work_area();
    void set_state_bit(Qt::WindowState bit, bool on);
    void give_view(QWebEnginePage* page);
    void watch_render_process(QWebEnginePage* page);
    void warm_server_page_after(QWebEnginePage* launcher);
    void warm_server_page();
    void on_render_process_gone(QWebEnginePage* page,
                                QWebEnginePage::RenderProcessTerminationStatus status);

    ShellApplication& app_;
    QString label_;
    QWebEngineView* view_ = nullptr;
    bool view_given_page_ = false;
    QPointer<LauncherPage> launcher_;
    QPointer<ShellPage> remote_;
    QList<QObject*> facilities_;
    CloseGuard* close_guard_ = nullptr;
    bool close_agreed_ = false;
    std::optional<Qt::WindowStates> requested_state_;
    QElapsedTimer requested_clock_;
    // Since the page was last brought back after its render process died.
    QElapsedTimer brought_back_;
    // Render processes in a row that died soon after the page was brought back; the pause
    // before the next reload grows with it.
    int render_failures_ = 0;
    quint64 navigations_ = 0;  // calls of navigate(), which supersede a pending bring-back
    bool remote_renderer_gone_ = false;  // the server's page lost its render process
    // Leaving full screen gives the window back the size it had before, which may be the
    // whole screen (a till that started in kiosk mode): its frame is then brought inside the
    // screen's work area, a few times at most while the window manager reports the frame. The
    // same when the screens change under the window (a monitor unplugged, a panel appearing);
    // a window that is maximized or minimized meanwhile is fitted once it is back to normal.
    QTimer* fit_timer_ = nullptr;
    int fits_left_ = 0;
    int frame_waits_left_ = 0;
    // Where the window was last wholly on one screen (the screen's name, the frame's place), and
    // where it stood once fitted after that screen went: a monitor that comes back (a cable
    // knocked out for a moment) gets its window back, unless it was moved meanwhile.
    QString home_screen_;
    QPoint home_place_;
    QPoint home_physical_;
    bool away_from_home_ = false;
    std::optional<QPoint> placed_while_away_;
    QTimer* return_timer_ = nullptr;
};

}  // namespace varnelo::app
