#include "pdf_queue.h"

#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "shell_harness.h"

namespace varnelo::test {

PdfQueue pdf_queue() {
    PdfQueue queue;
    int code = -1;
    queue.name =
        run_tool(VARNELO_SOURCE_DIR "/shell/tests/support/cups_pdf_queue.sh", {}, 60000, &code);
    if (code != 0 || queue.name.isEmpty()) {
        queue.missing = "no CUPS scheduler with a default queue (start one as root)";
        return queue;
    }
    if (!run_tool("lpstat", {"-v", queue.name}).contains("cups-pdf:/")) {
        queue.missing = "the running scheduler's default queue does not write PDF files";
        return queue;
    }
    // cups-pdf writes to "Out" of its configuration, ${HOME} being the job owner's home.
    QFile conf("/etc/cups/cups-pdf.conf");
    QString out = "${HOME}/PDF";
    if (conf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : conf.readAll().split('\n')) {
            if (line.startsWith("Out ")) {
                out = QString::fromUtf8(line.mid(4).trimmed());
            }
        }
    }
    const passwd* user = getpwuid(geteuid());
    queue.folder = out.replace("${HOME}", user ? QString::fromLocal8Bit(user->pw_dir) : "");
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
    return std::max(0, static_cast<int>(lines.size()) - 2);
}

QSizeF pdf_page_size(const QString& path) {
    const QRegularExpressionMatch m = QRegularExpression(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")
                                          .match(run_tool("pdfinfo", {path}));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

QList<int> print_job_ids(const QString& queue) {
    QList<int> ids;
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
