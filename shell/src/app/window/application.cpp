#include "app/window/application.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/window/builtin_scheme.h"
#include "app/window/dialogs_on_top.h"
#include "app/window/fatal.h"
#include "app/window/geometry_facility.h"
#include "app/window/shell_window.h"
#include "core/identity.h"
#include "platform/config_dir.h"
#include "platform/exit_requests.h"
#include "platform/free_heap.h"
#include "platform/global_shortcuts.h"

namespace varnelo::app {

WindowDefinition main_window_definition() {
    WindowDefinition definition;
    definition.label = MAIN_LABEL;
    definition.title = core::PRODUCT_NAME;
    definition.inner_size = QSize(1280, 800);
    definition.minimum_size = QSize(900, 600);
    definition.maximized = true;
    return definition;
}

namespace {

// What the engine frees on this side (a replaced page, a recovery's old page, network buffers)
// stays with the C library's allocator for reuse; through a day of outages and reloads that was
// about 15 MiB held for nothing. It is given back soon after a window changes its page, where
// most of it is freed, and once a minute otherwise. A return takes a few milliseconds of this
// thread.
constexpr auto HEAP_RETURN_INTERVAL = std::chrono::seconds(60);
constexpr auto HEAP_RETURN_AFTER_PAGE = std::chrono::seconds(3);

void report_settings_problem(const std::string& line) {
    std::fprintf(stderr, "varnelo: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

ShellApplication::ShellApplication(QApplication& qt_app, ShellParts parts)
    : qt_app_(qt_app),
      parts_(std::move(parts)),
      settings_([this] { return config_location(); }, [this] { return terminal_files(); },
                report_settings_problem) {}

ShellApplication::~ShellApplication() {
    // Pages must be gone before the profile they use, and the profile before the engine shuts
    // down, or its data (cookies, local storage) is not flushed.
    for (const QPointer<ShellWindow>& window : std::as_const(windows_)) {
        delete window.data();
    }
    windows_.clear();
    if (parts_.ending) {
        parts_.ending(*this);
    }
    delete profile_;
}

core::ConfigLocation ShellApplication::config_location() const {
    return core::ConfigLocation{platform::roaming_app_data_dir(), core::IDENTIFIER};
}

std::vector<std::filesystem::path> ShellApplication::terminal_files() const {
    std::vector<std::filesystem::path> files;
    if (const auto base = config_location().roaming_base; base && !base->empty()) {
        files.push_back(*base / core::IDENTIFIER / core::TERMINAL_FILE_NAME);
    }
    if (const auto machine = platform::machine_config_dir(); machine && !machine->empty()) {
        files.push_back(*machine / core::IDENTIFIER / core::TERMINAL_FILE_NAME);
    }
    return files;
}

core::Expected<void> ShellApplication::build() {
    if (parts_.prepare) {
        if (core::Expected<void> prepared = parts_.prepare(*this); !prepared.ok()) {
            return prepared;
        }
    }
    icon_ = QIcon(QStringLiteral(":/shell/icons/icon-256.png"));
    if (icon_.isNull()) {
        return core::Error{"the application icon is missing from the program"};
    }
    qt_app_.setWindowIcon(icon_);
    keep_dialogs_on_top(qt_app_);

    // A named profile keeps the POS app's cookies and local storage across restarts (the
    // default profile is off the record). Its data goes under the per-user data folder.
    profile_ = new QWebEngineProfile(QStringLiteral("varnelo"));
    if (profile_->isOffTheRecord()) {
        return core::Error{"the web profile cannot keep its data"};
    }
    const QString data_root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString cache_root =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!data_root.isEmpty()) {
        profile_->setPersistentStoragePath(data_root + "/" + core::IDENTIFIER + "/web");
    }
    if (!cache_root.isEmpty()) {
        profile_->setCachePath(cache_root + "/" + core::IDENTIFIER + "/web");
    }
    // The HTTP cache lives in memory and ends with the run: a POS app served without cache
    // headers is kept by the engine's heuristic cache, and a shop that updated it expects at
    // least a restart to bring the new one. Cookies, local storage, IndexedDB and service
    // workers are kept as before.
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // Every page of the shell inherits these. A file dropped on a window must never replace
    // the page, and no page opens windows or reaches files.
    QWebEngineSettings* settings = profile_->settings();
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    profile_->installUrlSchemeHandler(BUILTIN_SCHEME, new BuiltinSchemeHandler(profile_));
    if (parts_.profile_ready) {
        parts_.profile_ready(*this, *profile_);
    }

    geometry_ = std::make_unique<GeometryFacility>([this] { return config_location(); });
    shortcuts_ = platform::GlobalShortcutService::create(
        [this](const platform::Shortcut& shortcut, platform::ShortcutState state) {
            if (parts_.shortcut) {
                parts_.shortcut(*this, shortcut, state);
            }
        });
    geometry_->load();
    if (parts_.built) {
        parts_.built(*this);
    }
    return {};
}

int ShellApplication::run() {
    // Before the loop: entering it first sets up the accessibility bridge, which waits for the
    // session bus, and the launcher's page would only then start to load.
    start();
    const int status = qt_app_.exec();
    end_run();
    return status;
}

void ShellApplication::end_run() {
    if (geometry_) {
        geometry_->run_ended();
    }
}

void ShellApplication::start() {
    if (!create_window(main_window_definition())) {
        fatal_startup_failure("the main window cannot be created");
    }
    // A logout, a shutdown or `systemctl stop` ends the run like an operator's exit, without
    // asking the page: storage flushed, window state saved, status 0. Set up once the web engine
    // runs, whose start-up may put signal handling back to the defaults.
    exit_requests_ = platform::ExitRequestWatcher::create([this] { request_exit(0); });
    connect(&heap_return_, &QTimer::timeout, this, &ShellApplication::return_free_heap);
    heap_return_.start(HEAP_RETURN_INTERVAL);
    setup_shell();
}

void ShellApplication::return_free_heap() {
    platform::return_free_heap();
    heap_return_.setInterval(HEAP_RETURN_INTERVAL);
}

void ShellApplication::setup_shell() {
    if (parts_.started) {
        parts_.started(*this);
    }
}

ShellWindow* ShellApplication::find_window(const QString& label) const {
    const auto it = windows_.constFind(label);
    return it == windows_.constEnd() ? nullptr : it->data();
}

ShellWindow* ShellApplication::create_window(const WindowDefinition& definition) {
    if (find_window(definition.label)) {
        return nullptr;
    }
    auto* window = new ShellWindow(*this, definition);
    if (parts_.window_created) {
        parts_.window_created(*this, *window);
    }
    windows_.insert(definition.label, window);
    connect(window, &QObject::destroyed, this, [this, label = definition.label] {
        if (windows_.value(label).isNull()) {
            windows_.remove(label);
        }
    });
    window->show_launcher();
    geometry_->window_created(window, definition.label);
    show_new_window(window);
    return window;
}

bool ShellApplication::adopt_window(ShellWindow* window, bool remember) {
    if (!window || find_window(window->label())) {
        return false;
    }
    const QString label = window->label();
    windows_.insert(label, window);
    connect(window, &QObject::destroyed, this, [this, label] {
        if (windows_.value(label).isNull()) {
            windows_.remove(label);
        }
    });
    if (remember) {
        geometry_->window_created(window, label);
    }
    show_new_window(window);
    return true;
}

QStringList ShellApplication::window_labels() const {
    QStringList labels;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it) {
        if (!it->isNull()) {
            labels.append(it.key());
        }
    }
    return labels;
}

bool ShellApplication::saved_title_bar_reachable(const QString& label) const {
    return geometry_->title_bar_reachable(label);
}

void ShellApplication::forget_geometry(const QString& label) {
    if (!label.isEmpty() && !find_window(label)) {
        geometry_->forget_label(label);
    }
}

QStringList ShellApplication::remembered_labels() const {
    QStringList labels;
    for (const auto& [label, geometry] : geometry_->table()) {
        labels.append(QString::fromStdString(label));
    }
    return labels;
}

void ShellApplication::show_new_window(ShellWindow* window) {
    connect(window, &ShellWindow::shown_page_changed, this,
            [this] { heap_return_.start(HEAP_RETURN_AFTER_PAGE); });
    // Shown in whatever state the definition and the restored geometry left it. Under X11 a
    // maximized state set before the window was first shown never reaches the window manager,
    // so the window is maximized as it is shown.
    if (const Qt::WindowStates state = window->windowState(); state & Qt::WindowMaximized) {
        window->setWindowState(state & ~Qt::WindowMaximized);
        window->showMaximized();
    } else {
        window->show();
    }
}

void ShellApplication::request_exit(int status) {
    // Through the loop, so that the end notification (saving the geometry) still happens.
    qt_app_.exit(status);
}

}  // namespace varnelo::app
