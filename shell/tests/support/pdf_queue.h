#pragma once

// The printing tests' print queue: a CUPS queue that writes PDF files, and ways to read back
// what it printed.

#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace varnelo::test {

// A CUPS queue that writes PDF files, and where they land; the reason there is none otherwise.
struct PdfQueue {
    QString name;
    QString device;  // its device address: another queue on it writes to the same folder
    QString folder;
    // The scheduler's own folder of backends (the machine's, and any a test adds): a backend a
    // test writes there is seen by this scheduler alone, not by another test process's.
    QString backends;
    QString missing;
};

// The queue of a CUPS scheduler of this test process's own (its own socket, spool and
// configuration, started as root on first use and ended with the process), made the default:
// no other program on the machine prints to it or counts its jobs, and the machine's own
// scheduler is left alone. CUPS_SERVER points this process and what it starts at it.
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
