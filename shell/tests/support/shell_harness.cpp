/*
 * Drives the shell from outside, as a separate process with a home of its own, and judges it by
 * what /proc, the X11 command-line tools and the clipboard show. ShellHome lays out the files and
 * environment, ShellProcess starts the binary with them, and the x11 functions take the window id
 * that find_window or wait_for_window returns. Outside tools go through run_tool, which blocks,
 * while waiting for a state goes through wait_until, which keeps this process's events running.
 * MachineTerminalFile stands apart: it swaps a file in the machine-wide folder and puts the
 * earlier one back.
 */
#include "shell_harness.h"

#include <unistd.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QWindow>

namespace varnelo::test {

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0, and there is one last test after the final sleep. A slow condition can overrun the
// timeout, as it is never interrupted.
bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // QProcess state changes and clipboard contents arrive as events, so conditions on them
        // would not change without this. It returns at once when nothing is pending; the sleep
        // keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// Reads /proc once into a map from parent to children, then walks it breadth first from root,
// which is itself left out. With 101 and 102 under 100, and 103 under 101, asking for 100 gives
// 101 and 102 before 103. A process whose parent has ended hangs under another parent and is not
// found.
QList<Descendant> descendants(qint64 root) {
    QMultiHash<qint64, Descendant> by_parent;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok) {
            continue;
        }
        QFile stat("/proc/" + entry + "/stat");
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) {
            continue;  // ended between the listing and the read
        }
        // The name in parentheses may itself hold spaces and parentheses.
        const QByteArray s = stat.readAll();
        // From "42 (a) b) S 7 ..." the cut after the last parenthesis leaves "S 7 ...", whose
        // second word is the parent, 7.
        const qint64 parent = s.mid(s.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        by_parent.insert(parent, Descendant{pid, parent, cmdline.readAll()});
    }
    QList<Descendant> found;
    QList<qint64> queue{root};
    while (!queue.isEmpty()) {
        for (const Descendant& child : by_parent.values(queue.takeFirst())) {
            queue.append(child.pid);
            found.append(child);
        }
    }
    return found;
}

// A timeout or a program that cannot start gives an empty string and exit code -1; a tool that
// ends with an error still has its output returned. Callers that pass no exit_code cannot tell a
// failure from a tool with nothing to say.
QString run_tool(const QString& program, const QStringList& args, int timeout_ms, int* exit_code) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        if (exit_code) {
            *exit_code = -1;
        }
        return {};
    }
    if (exit_code) {
        *exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

ShellHome::ShellHome() {
    dir_.setAutoRemove(true);
}

QString ShellHome::config_dir() const {
    return home() + "/.config/com.tessivar.varnelo";
}

void ShellHome::write_file(const QString& path, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

void ShellHome::write_config(const QByteArray& bytes) const {
    write_file(config_file(), bytes);
}

// A file that cannot be opened and an empty one both read as empty bytes.
QByteArray ShellHome::read_file(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QProcessEnvironment ShellHome::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("XDG_CONFIG_HOME", home() + "/.config");
    env.insert("XDG_DATA_HOME", home() + "/.local/share");
    env.insert("XDG_CACHE_HOME", home() + "/.cache");
    // Chromium will not run its sandbox as root; the test harness (never the program) allows it.
    if (geteuid() == 0) {
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Inserted last, so a test's own variables win over the ones set above, HOME included.
    for (const QString& name : extra_.keys()) {
        env.insert(name, extra_.value(name));
    }
    return env;
}

ShellProcess::ShellProcess(const ShellHome& home) : home_(home) {}

ShellProcess::~ShellProcess() {
    kill();
}

// True means only that the process runs; its window may come later, which is what wait_for_window
// is for. Standard output is dropped, standard error is kept for standard_error().
bool ShellProcess::start() {
    process_.setProcessEnvironment(home_.environment());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral(VARNELO_BINARY), {});
    return process_.waitForStarted(30000);
}

QString ShellProcess::find_window(const QString& title) const {
    // Without --all, xdotool would accept a window matching either the pid or the name. The title
    // becomes part of a regular expression, so its special characters count as such.
    const QString out = run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                             QString::number(pid()), "--name", "^" + title + "$"});
    return out.split('\n', Qt::SkipEmptyParts).value(0).trimmed();
}

QString ShellProcess::wait_for_window(const QString& title, int timeout_ms) const {
    QString id;
    wait_until(
        [&] {
            // Stops early when the shell has ended, so a crash at start gives an empty id at once
            // instead of using up the timeout.
            id = running() ? find_window(title) : QString();
            return !id.isEmpty() || !running();
        },
        timeout_ms);
    return id;
}

// Returns -1 for a timeout, which leaves the process running, and also for a crash.
int ShellProcess::wait_for_exit(int timeout_ms) {
    if (!wait_until([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms)) {
        return -1;
    }
    stderr_ += process_.readAllStandardError();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void ShellProcess::kill() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QByteArray ShellProcess::standard_error() {
    // Reading empties QProcess's buffer, so the pieces are gathered and each call returns
    // everything since the start.
    stderr_ += process_.readAllStandardError();
    return stderr_;
}

namespace x11 {

namespace {

QString xprop(const QString& window, const QString& property) {
    return run_tool("xprop", {"-id", window, property});
}

// Base 0 lets "= 0x2, 0x0, 1" read as 2, 0, 1. A property the window lacks is printed without "=",
// which gives an empty list.
QList<int> numbers_after_equals(const QString& line) {
    QList<int> values;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) {
        return values;
    }
    for (const QString& part : line.mid(eq + 1).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok, 0);
        if (ok) {
            values.append(v);
        }
    }
    return values;
}

}  // namespace

QStringList net_wm_state(const QString& window) {
    const QString out = xprop(window, "_NET_WM_STATE");
    const qsizetype eq = out.indexOf('=');
    if (eq < 0) {
        return {};
    }
    QStringList atoms;
    for (const QString& a : out.mid(eq + 1).split(',', Qt::SkipEmptyParts)) {
        atoms.append(a.trimmed());
    }
    return atoms;
}

bool has_state(const QString& window, const QString& atom) {
    return net_wm_state(window).contains(atom);
}

// Hints of 2, 0, 0 mean no frame; a window without the property counts as decorated.
bool is_decorated(const QString& window) {
    const QList<int> hints = numbers_after_equals(xprop(window, "_MOTIF_WM_HINTS"));
    // flags bit 1 says the decorations field is meaningful; 0 there means no frame at all.
    return !(hints.size() >= 3 && (hints[0] & 2) && hints[2] == 0);
}

// The window without its frame, in screen coordinates. A field that is not found reads as 0, so a
// window that is gone gives an empty rectangle.
QRect geometry(const QString& window) {
    const QString out = run_tool("xwininfo", {"-id", window});
    auto field = [&](const QString& name) {
        const QRegularExpression re(QRegularExpression::escape(name) + ":\\s*(-?\\d+)");
        return re.match(out).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

QRect frame_geometry(const QString& window) {
    const QRect inner = geometry(window);
    const QList<int> e = numbers_after_equals(xprop(window, "_NET_FRAME_EXTENTS"));
    if (e.size() != 4) {
        return inner;
    }
    // The extents come as left, right, top, bottom, but adjusted() takes left, top, right, bottom.
    // Extents 1, 1, 24, 1 turn 300x200 at (10, 50) into 302x225 at (9, 26).
    return inner.adjusted(-e[0], -e[2], e[1], e[3]);
}

QString active_window() {
    return run_tool("xdotool", {"getactivewindow"});
}

// A limit the window does not set comes back as an invalid QSize, not as 0 by 0.
QPair<QSize, QSize> size_hints(const QString& window) {
    const QString out = xprop(window, "WM_NORMAL_HINTS");
    auto size = [&](const QString& what) {
        const QRegularExpression re("program specified " + what + " size: (\\d+) by (\\d+)");
        const auto m = re.match(out);
        return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
    };
    return {size("minimum"), size("maximum")};
}

void key(const QString& keys) {
    run_tool("xdotool", {"key", "--clearmodifiers", keys});
}

void activate(const QString& window) {
    run_tool("xdotool", {"windowactivate", "--sync", window});
}

}  // namespace x11

namespace {

const char* const kMachineDir = "/etc/xdg/com.tessivar.varnelo";

QString machine_marker() {
    return QString(kMachineDir) + "/terminal.json.written-by-test";
}

QString machine_backup() {
    return QString(kMachineDir) + "/terminal.json.kept-by-test";
}

}  // namespace

// Needs root. When any step fails, available_ stays false, and then write() refuses and the
// destructor leaves the folder alone.
MachineTerminalFile::MachineTerminalFile() {
    if (geteuid() != 0 || !QDir().mkpath(kMachineDir)) {
        return;
    }
    // Restores what an earlier run left behind if it ended before its destructor; its marker is
    // the sign of that.
    put_back();
    QFile marker(machine_marker());
    if (!marker.open(QIODevice::WriteOnly)) {
        return;
    }
    marker.close();
    if (QFile::exists(path()) && !QFile::rename(path(), machine_backup())) {
        // The file at path() is still the machine's own here; with the marker left in place, the
        // next put_back() would delete it.
        QFile::remove(machine_marker());
        return;
    }
    available_ = true;
}

MachineTerminalFile::~MachineTerminalFile() {
    if (available_) {
        put_back();
    }
}

QString MachineTerminalFile::path() {
    return QString(kMachineDir) + "/terminal.json";
}

bool MachineTerminalFile::write(const QByteArray& bytes) const {
    QFile f(path());
    return available_ && f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(bytes) == bytes.size();
}

void MachineTerminalFile::put_back() {
    if (!QFile::exists(machine_marker())) {
        return;
    }
    // QFile::rename does not replace an existing file, so the test's file has to go before the
    // backup can return.
    QFile::remove(path());
    if (QFile::exists(machine_backup())) {
        QFile::rename(machine_backup(), path());
    }
    // Has to go before the rmdir, which removes only an empty folder.
    QFile::remove(machine_marker());
    // The folder goes too when the test made it; an administrator's folder is never empty.
    QDir().rmdir(kMachineDir);
}

// Reads the page as a user would: click in the middle, select all, copy. The click lands on
// whatever is there, and the clipboard's earlier contents are lost. The deadline is checked only
// between rounds, so the last round may overrun it.
bool wait_for_page_text(const QString& window, const std::function<bool(const QString&)>& done,
                        QString* seen, int timeout_ms) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        // Otherwise the text of the round before could pass for a fresh copy.
        clipboard->clear();
        x11::activate(window);
        const QRect r = x11::geometry(window);
        run_tool("xdotool", {"mousemove", QString::number(r.center().x()),
                             QString::number(r.center().y()), "click", "1"});
        x11::key("ctrl+a");
        x11::key("ctrl+c");
        QString text;
        wait_until(
            [&] {
                text = clipboard->text();
                return !text.isEmpty();
            },
            2000);
        if (seen) {
            *seen = text;
        }
        // Also called with empty text, when nothing was copied within two seconds.
        if (done(text)) {
            return true;
        }
    }
    return false;
}

AnotherClient::AnotherClient() = default;
// Defined here, where QWindow is a complete type, as unique_ptr needs in order to delete it.
AnotherClient::~AnotherClient() = default;

// Takes the focus from the shell with a window of the test process, made on the first call and
// reused after that. When a QTRY check fails it returns from this function only, and the calling
// test runs on.
void AnotherClient::focus() {
    if (!window_) {
        window_ = std::make_unique<QWindow>();
        window_->setTitle("another program");
        window_->resize(300, 200);
        window_->show();
    }
    QTRY_VERIFY(window_->isExposed());
    x11::activate(QString::number(window_->winId()));
    QTRY_COMPARE(x11::active_window(), QString::number(window_->winId()));
}

}  // namespace varnelo::test
