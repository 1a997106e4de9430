#include "pdf_queue.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <memory>

#include "shell_harness.h"

namespace varnelo::test {

namespace {

constexpr const char* PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd";

bool write_file(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The scheduler, its folder and the cups-pdf instance file; all gone with the process.
struct PrivateCups {
    QString root;
    QString instance_conf;
    // Stays -1 until the fork succeeds; the destructor must not pass 0 or -1 to kill(), which
    // would signal a whole group of processes.
    pid_t pid = -1;

    // The scheduler is stopped and reaped before its folder goes, so it is not still writing there
    // during the removal.
    ~PrivateCups() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!instance_conf.isEmpty()) {
            QFile::remove(instance_conf);
        }
        // QDir with an empty path means the working directory, so without this check an unset root
        // would delete that.
        if (!root.isEmpty()) {
            QDir(root).removeRecursively();
        }
    }
};

std::unique_ptr<PrivateCups>& private_cups() {
    static std::unique_ptr<PrivateCups> cups;
    return cups;
}

QString start_private_cups(PdfQueue& queue) {
    if (geteuid() != 0) {
        return "a scheduler of the test's own needs root";
    }
    if (!QFile::exists("/usr/sbin/cupsd") || !QFile::exists(PPD)) {
        return "cupsd or cups-pdf is not installed";
    }
    auto cups = std::make_unique<PrivateCups>();
    const QString instance = QString("varnelo-test-%1").arg(getpid());
    // Readable on the way down: the scheduler's filters run as lp.
    cups->root = QDir::tempPath() + "/" + instance;
    QDir().mkpath(cups->root);
    QFile::setPermissions(cups->root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::ExeOther);
    const QString root = cups->root;
    for (const char* sub : {"etc/ppd", "spool", "tmp", "state", "cache", "log", "pdf"}) {
        QDir().mkpath(root + "/" + sub);
    }
    // The filters (running as lp) write their temporary files here.
    chmod(QFile::encodeName(root + "/tmp").constData(), 01777);
    // The scheduler's programs: the machine's, through links, in a folder of its own, so that
    // a backend a test adds (a printer out of paper) is not written among the machine's, where
    // another test process's scheduler would run it, or lose it when that process removes its
    // own of the same name.
    const QString bin = root + "/bin";
    const QString system_bin = "/usr/lib/cups";
    QDir().mkpath(bin + "/backend");
    for (const QFileInfo& entry :
         QDir(system_bin).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.fileName() != "backend" &&
            !QFile::link(entry.filePath(), bin + "/" + entry.fileName())) {
            return "the scheduler's programs could not be linked";
        }
    }
    for (const QFileInfo& entry :
         QDir(system_bin + "/backend").entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (!QFile::link(entry.filePath(), bin + "/backend/" + entry.fileName())) {
            return "the scheduler's backends could not be linked";
        }
    }
    const QString socket = root + "/cups.sock";
    // The machine's access rules, on a socket of its own.
    QByteArray conf;
    QFile system_conf("/etc/cups/cupsd.conf");
    if (system_conf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : system_conf.readAll().split('\n')) {
            const QByteArray word = line.trimmed().split(' ').value(0);
            if (word != "Listen" && word != "Port" && word != "Browsing" &&
                word != "BrowseLocalProtocols" && word != "WebInterface") {
                conf += line + '\n';
            }
        }
    }
    conf += "Listen " + socket.toUtf8() + "\nBrowsing No\nWebInterface No\n";
    const QByteArray files = "ServerRoot " + root.toUtf8() + "/etc\nRequestRoot " +
                             root.toUtf8() + "/spool\nTempDir " + root.toUtf8() +
                             "/tmp\nStateDir " + root.toUtf8() + "/state\nCacheDir " +
                             root.toUtf8() + "/cache\nErrorLog " + root.toUtf8() +
                             "/log/error_log\nAccessLog " + root.toUtf8() +
                             "/log/access_log\nPageLog " + root.toUtf8() +
                             "/log/page_log\nSystemGroup root lpadmin\nServerBin " +
                             bin.toUtf8() + "\n";
    // cups-pdf reads the settings of the instance named in its device address from /etc/cups.
    cups->instance_conf = "/etc/cups/cups-pdf-" + instance + ".conf";
    if (!write_file(root + "/etc/cupsd.conf", conf) ||
        !write_file(root + "/etc/cups-files.conf", files) ||
        !write_file(cups->instance_conf, "Out " + root.toUtf8() + "/pdf\nGrp root\n")) {
        return "the scheduler's configuration could not be written";
    }
    const QByteArray conf_path = (root + "/etc/cupsd.conf").toUtf8();
    const QByteArray files_path = (root + "/etc/cups-files.conf").toUtf8();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf_path.constData(), "-s",
              files_path.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        return "cupsd could not be started";
    }
    cups->pid = pid;
    private_cups() = std::move(cups);
    qputenv("CUPS_SERVER", socket.toUtf8());
    if (!wait_until([&] { return run_tool("lpstat", {"-r"}).contains("is running"); }, 30000)) {
        return "the scheduler of the test's own did not start";
    }
    queue.name = "varnelo-test-pdf";
    queue.device = "cups-pdf:/" + instance;
    queue.folder = root + "/pdf";
    queue.backends = bin + "/backend";
    int code = -1;
    // Rendered through cairo, the PDF that comes out keeps its text for pdftotext to read back
    // (through Ghostscript the glyphs lose their Unicode mapping).
    run_tool("lpadmin",
             {"-p", queue.name, "-v", queue.device, "-E", "-P", PPD, "-o",
              "pdftops-renderer-default=pdftocairo"},
             30000, &code);
    if (code != 0) {
        return "the test's queue could not be added";
    }
    run_tool("lpadmin", {"-d", queue.name}, 30000, &code);
    return code == 0 ? QString() : "the test's queue could not be made the default";
}

}  // namespace

// Tries once per process: success leaves a name and failure a reason, and either one stops a
// second attempt.
PdfQueue pdf_queue() {
    static PdfQueue queue;
    if (queue.name.isEmpty() && queue.missing.isEmpty()) {
        queue.missing = start_private_cups(queue);
    }
    return queue;
}

QStringList pdf_files_since(const QString& folder, const QDateTime& since) {
    QStringList names;
    for (const QFileInfo& file : QDir(folder).entryInfoList({"*.pdf"}, QDir::Files)) {
        if (file.lastModified() >= since) {
            names.append(file.filePath());
        }
    }
    return names;
}

QString pdf_text(const QString& path) {
    return run_tool("pdftotext", {"-layout", path, "-"});
}

int pdf_image_count(const QString& path) {
    // Two lines of heading, then one line an image.
    const QStringList lines =
        run_tool("pdfimages", {"-list", path}).split('\n', Qt::SkipEmptyParts);
    // Five lines mean three images; empty output from a failed run gives -2, raised to 0.
    return std::max(0, static_cast<int>(lines.size()) - 2);
}

QSizeF pdf_page_size(const QString& path) {
    const QRegularExpressionMatch m = QRegularExpression(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")
                                          .match(run_tool("pdfinfo", {path}));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

QList<int> print_job_ids(const QString& queue) {
    QList<int> ids;
    // Takes 12 from "varnelo-test-pdf-12 root ...". The digits must follow the queue's own name
    // directly, so a queue whose name merely begins the same way does not match.
    const QRegularExpression job("^" + QRegularExpression::escape(queue) + "-(\\d+)\\s");
    for (const QString& line : run_tool("lpstat", {"-W", "all", "-o", queue}).split('\n')) {
        if (const QRegularExpressionMatch m = job.match(line); m.hasMatch()) {
            ids.append(m.captured(1).toInt());
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace varnelo::test
