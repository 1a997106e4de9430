#pragma once

// Helpers for driving the real `varnelo` binary under the test display: a private home and
// configuration folder per test, the process itself, and the window manager's view of its
// windows (through xdotool, xprop and wmctrl).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QWindow;

namespace varnelo::test {

// Polls `condition` while the event loop runs, until it holds or `timeout_ms` pass.
bool wait_until(const std::function<bool()>& condition, int timeout_ms);

// Runs a program to its end and returns its standard output (trimmed); empty on failure.
QString run_tool(const QString& program, const QStringList& args, int timeout_ms = 20000,
                 int* exit_code = nullptr);

// A process below `root` (children, their children…), with its command line (arguments
// separated by NUL bytes) and its parent's process id.
struct Descendant {
    qint64 pid = 0;
    qint64 parent = 0;
    QByteArray command_line;
};
QList<Descendant> descendants(qint64 root);

// A fresh home with its own XDG folders, so each test sees a first start unless it says
// otherwise.
class ShellHome {
public:
    ShellHome();
    QString home() const { return dir_.path(); }
    QString config_dir() const;  // .../com.tessivar.varnelo
    QString config_file() const { return config_dir() + "/config.json"; }
    QString geometry_file() const { return config_dir() + "/.window-state.json"; }
    void write_config(const QByteArray& bytes) const;
    void write_file(const QString& path, const QByteArray& bytes) const;
    QByteArray read_file(const QString& path) const;
    QProcessEnvironment environment() const;
    // An extra variable for the shell's environment (the machine-wide folder, engine switches).
    void set_environment(const QString& name, const QString& value) { extra_.insert(name, value); }

private:
    QTemporaryDir dir_;
    QProcessEnvironment extra_;
};

class ShellProcess {
public:
    explicit ShellProcess(const ShellHome& home);
    ~ShellProcess();

    bool start();
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // The X window id of this process's window with exactly this title, once it is mapped.
    QString wait_for_window(const QString& title, int timeout_ms = 60000) const;
    QString find_window(const QString& title) const;
    // Waits for the process to end; the exit status, or -1 if it did not end or crashed.
    int wait_for_exit(int timeout_ms = 30000);
    void kill();
    QByteArray standard_error();

private:
    const ShellHome& home_;
    QProcess process_;
    QByteArray stderr_;
};

// The machine-wide terminal.json at the fixed system path the shell reads it from, written for
// one test. When it goes, the file is removed and an administrator's own file put back; a run
// that crashed before that is tidied up by the next one (a marker beside the file says that the
// file there is a test's). Writing there needs root: `available()` is false otherwise.
class MachineTerminalFile {
public:
    MachineTerminalFile();
    ~MachineTerminalFile();
    MachineTerminalFile(const MachineTerminalFile&) = delete;
    MachineTerminalFile& operator=(const MachineTerminalFile&) = delete;

    static QString path();
    bool available() const { return available_; }
    bool write(const QByteArray& bytes) const;

private:
    static void put_back();
    bool available_ = false;
};

// What the window's page shows, as an operator would take it: the page is clicked, all of it
// selected and copied, and the clipboard read (this process needs a QGuiApplication). Repeats
// until `done` holds for the text or `timeout_ms` pass; `seen` gets the last text.
bool wait_for_page_text(const QString& window, const std::function<bool(const QString&)>& done,
                        QString* seen, int timeout_ms = 60000);

// Another program's window in front, so that keys cannot be reaching the shell by focus.
class AnotherClient {
public:
    AnotherClient();
    ~AnotherClient();
    // Shows the window on first use, activates it and waits until the window manager agrees.
    void focus();

private:
    std::unique_ptr<QWindow> window_;
};

namespace x11 {

QStringList net_wm_state(const QString& window);
bool has_state(const QString& window, const QString& atom);  // e.g. "_NET_WM_STATE_FULLSCREEN"
bool is_decorated(const QString& window);                    // by _NET_FRAME_EXTENTS / Motif hints
QRect geometry(const QString& window);                       // inner window, root coordinates
QRect frame_geometry(const QString& window);
QString active_window();
// Normal size hints: {min, max} sizes as xprop reports them; empty when not set.
QPair<QSize, QSize> size_hints(const QString& window);
void key(const QString& keys);
void activate(const QString& window);

}  // namespace x11

}  // namespace varnelo::test
