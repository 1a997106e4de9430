#pragma once

// The printing tests' print queue: a CUPS queue that writes PDF files, and ways to read back
// what it printed.

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace varnelo::test {

// The default CUPS queue when it writes PDF files, and where they land; the reason otherwise.
struct PdfQueue {
    QString name;
    QString folder;
    QString missing;
};

// Starts a scheduler and adds the queue when this machine has none (as root).
PdfQueue pdf_queue();

// cups-pdf names a file after the job's title and writes over an older one of that name, so
// a new receipt is told by its time.
QStringList pdf_files_since(const QString& folder, const QDateTime& since);

QString pdf_text(const QString& path);

// How many images the PDF holds, from pdfimages.
int pdf_image_count(const QString& path);

// Page width and height in points, from pdfinfo.
QSizeF pdf_page_size(const QString& path);

// The ids of the jobs the queue has taken, done or not (lpstat), oldest first.
QList<int> print_job_ids(const QString& queue);

}  // namespace varnelo::test
