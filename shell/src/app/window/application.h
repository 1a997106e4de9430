#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/window/settings_source.h"
#include "core/config_location.h"
#include "core/expected.h"
#include "platform/global_shortcuts.h"

class QApplication;
class QWebEngineProfile;

namespace varnelo::platform {
class ExitRequestWatcher;
}  // namespace varnelo::platform

namespace varnelo::app {

class GeometryFacility;
class LauncherPage;
class ShellApplication;
class ShellPage;
class ShellWindow;
struct WindowDefinition;

// What the other rooms of the application add to the windows: the launcher's bridge, the POS
// page with its rules, the menu and the hot keys. The application and its windows know only
// these hooks; the program's assembly fills them. An empty hook adds nothing.
struct ShellParts {
    // First step of the build; a failure is fatal to startup.
    std::function<core::Expected<void>(ShellApplication&)> prepare;
    // The web profile exists and no page does yet.
    std::function<void(ShellApplication&, QWebEngineProfile&)> profile_ready;
    // Last step of the build.
    std::function<void(ShellApplication&)> built;
    // The main window is up: the shell's own controls.
    std::function<void(ShellApplication&)> started;
    // A registered hot key went down or up.
    std::function<void(ShellApplication&, const platform::Shortcut&, platform::ShortcutState)>
        shortcut;
    // A window was created from its definition, before it shows anything.
    std::function<void(ShellApplication&, ShellWindow&)> window_created;
    // A launcher page is being built: give it its way into the shell.
    std::function<void(ShellApplication&, LauncherPage&, const QString& label)> equip_launcher;
    // The page a window shows a server's address on, with every rule such a page follows.
    std::function<ShellPage*(ShellApplication&, ShellWindow&)> server_page;
    // The windows are gone and the web profile goes next: pages of the profile's that belong
    // to no window finish and go first.
    std::function<void(ShellApplication&)> ending;
};

inline constexpr const char* MAIN_LABEL = "main";
inline constexpr const char* SETTINGS_LABEL = "settings";

// The running shell: its facilities, its web profile and the registry of windows by label.
// Windows are always looked up here; nobody else keeps a window between calls.
class ShellApplication : public QObject {
    Q_OBJECT
public:
    ShellApplication(QApplication& qt_app, ShellParts parts);
    ~ShellApplication() override;
    ShellApplication(const ShellApplication&) = delete;
    ShellApplication& operator=(const ShellApplication&) = delete;

    // Builds the application: the parts' preparation, web profile, then the two facilities in
    // order (geometry persistence, then the hot-key service). A failure is fatal to startup.
    core::Expected<void> build();
    // Runs the loop: when it is ready, creates the main window and runs the setup step.
    // Returns the loop's exit status once the end notification has been delivered.
    int run();
    // The two halves of `run` around the loop, for running the shell inside another loop.
    void start();
    void end_run();

    ShellWindow* find_window(const QString& label) const;
    // Creates, restores and shows a window on the launcher page.
    ShellWindow* create_window(const WindowDefinition& definition);
    // Registers and shows a window built elsewhere (a page's popup) under its label; with
    // `remember`, its size and place are restored and kept under that label like any other.
    bool adopt_window(ShellWindow* window, bool remember);
    QStringList window_labels() const;
    // Labels whose geometry is kept.
    QStringList remembered_labels() const;
    // Drops the kept geometry of a label no open window carries; from now on it is a new name.
    void forget_geometry(const QString& label);
    // Whether the label's kept place has its title bar on a screen there is now.
    bool saved_title_bar_reachable(const QString& label) const;
    void request_exit(int status);

    core::ConfigLocation config_location() const;
    // The user's terminal.json, then the machine-wide one (whose keys win).
    std::vector<std::filesystem::path> terminal_files() const;
    // The saved configuration and the administrator's rules, as the files hold them now.
    std::shared_ptr<const Settings> settings() const { return settings_.current(); }
    const ShellParts& parts() const { return parts_; }
    QWebEngineProfile* profile() const { return profile_; }
    QIcon window_icon() const { return icon_; }
    platform::GlobalShortcutService* shortcuts() const { return shortcuts_.get(); }

private:
    void setup_shell();
    void show_new_window(ShellWindow* window);
    void return_free_heap();

    QApplication& qt_app_;
    ShellParts parts_;
    QWebEngineProfile* profile_ = nullptr;
    QIcon icon_;
    std::unique_ptr<GeometryFacility> geometry_;
    std::unique_ptr<platform::GlobalShortcutService> shortcuts_;
    std::unique_ptr<platform::ExitRequestWatcher> exit_requests_;
    QTimer heap_return_;
    QHash<QString, QPointer<ShellWindow>> windows_;
    SettingsSource settings_;
};

// The definition of the only window created at startup.
WindowDefinition main_window_definition();

}  // namespace varnelo::app
