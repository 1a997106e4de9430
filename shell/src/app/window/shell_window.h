#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <optional>

#include "app/window/page_lockdown.h"
#include "core/expected.h"

class QWebEngineView;
class QWebEngineProfile;

namespace varnelo::app {

class ExitGuard;
class OutageRecovery;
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

// The page that shows the POS web application: an ordinary web page with no way into the shell.
// The windows it opens get pages of the same kind.
class RemotePage : public ShellPage {
    Q_OBJECT
public:
    RemotePage(ShellApplication& app, QWebEngineProfile* profile, QObject* parent);

    // A dialog of the page (alert, confirm, prompt, the leave-page question) is on screen.
    bool dialog_on_screen() const { return dialogs_on_screen_ > 0; }

Q_SIGNALS:
    void dialog_closed(bool accepted);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override;

private:
    ShellApplication& app_;
    int dialogs_on_screen_ = 0;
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
    // Main window only: the POS page's recovery after an outage of its server.
    OutageRecovery* outage_recovery() const { return recovery_; }
    // Asks the POS page, if one is shown, whether it may go; runs `leave` when it may.
    void ask_page_to_leave(std::function<void()> leave);
    // Hands the view a fresh page without the bridge when it still shows the launcher.
    core::Expected<void> navigate(const QUrl& url);
    // Shows a remote page made elsewhere (one the engine filled for a popup); the window owns it.
    void show_page(RemotePage* page);
    void evaluate_script(const QString& script);

    bool is_fullscreen() const;
    bool is_maximized() const;
    void set_fullscreen(bool on);
    void set_decorated(bool on);
    bool is_decorated() const;
    void maximize();
    void unmaximize();
    void take_focus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Qt::WindowStates effective_state() const;
    void set_state_bit(Qt::WindowState bit, bool on);
    void watch_render_process(QWebEnginePage* page);
    void on_render_process_gone(QWebEnginePage* page,
                                QWebEnginePage::RenderProcessTerminationStatus status);

    ShellApplication& app_;
    QString label_;
    QWebEngineView* view_ = nullptr;
    QPointer<LauncherPage> launcher_;
    QPointer<RemotePage> remote_;
    OutageRecovery* recovery_ = nullptr;
    ExitGuard* exit_guard_ = nullptr;
    bool close_agreed_ = false;
    std::optional<Qt::WindowStates> requested_state_;
    QElapsedTimer requested_clock_;
    QElapsedTimer last_render_failure_;
    // Consecutive abnormal ends of the render process; the pause before a reload grows with it.
    int render_failures_ = 0;
};

}  // namespace varnelo::app
