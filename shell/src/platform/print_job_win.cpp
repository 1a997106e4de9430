// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <winspool.h>
// clang-format on

#include <QDir>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/print_job.h"

namespace varnelo::platform {

// Windows has no system-wide PDF spooler: the document goes to the program registered to
// print PDF files to a named printer (the "printto" verb), as Explorer's own "Print" does.
namespace {

// The spooler's word on the printer, in the operator's words; empty when nothing stops a job.
QString printer_trouble(const QString& queue) {
    HANDLE printer = nullptr;
    std::wstring name = queue.toStdWString();
    if (!OpenPrinterW(name.data(), &printer, nullptr)) {
        return QString::fromLatin1(NO_SUCH_PRINTER);
    }
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    QString trouble;
    if (needed > 0) {
        std::vector<BYTE> buffer(needed);
        if (GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
            const DWORD status = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->Status;
            if (status & (PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_PROBLEM)) {
                trouble = QStringLiteral("out of paper");
            } else if (status & PRINTER_STATUS_PAPER_JAM) {
                trouble = QStringLiteral("paper jam");
            } else if (status & PRINTER_STATUS_DOOR_OPEN) {
                trouble = QStringLiteral("cover open");
            } else if (status & PRINTER_STATUS_TONER_LOW && status & PRINTER_STATUS_ERROR) {
                trouble = QStringLiteral("out of toner");
            } else if (status & (PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE)) {
                trouble = QStringLiteral("offline");
            } else if (status & PRINTER_STATUS_PAUSED) {
                trouble = QStringLiteral("stopped");
            } else if (status & PRINTER_STATUS_ERROR) {
                trouble = QStringLiteral("the printer reports an error");
            }
        }
    }
    ClosePrinter(printer);
    return trouble;
}

// The document went to another program, so there is no job to follow: the printer's own
// status is looked at for a short while instead.
void follow_printer(const QString& queue, std::function<void(const QString&)> trouble) {
    if (!trouble) {
        return;
    }
    auto left = std::make_shared<int>(30);
    auto report = std::make_shared<std::function<void(const QString&)>>(std::move(trouble));
    auto* timer = new QTimer;
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, queue, left, report] {
        if (const QString found = printer_trouble(queue); !found.isEmpty() || --*left <= 0) {
            if (!found.isEmpty() && *report) {
                (*report)(found);
            }
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace

void submit_pdf_job(const QString& queue, const QString& title, const QByteArray& pdf, int copies,
                    std::function<void(const QString& error)> done,
                    std::function<void(const QString& trouble)> trouble) {
    (void)title;
    QString error;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/varnelo-print-XXXXXX.pdf"));
    // The printing program reads the file after this call returns; the temporary folder is
    // the system's to clean.
    file.setAutoRemove(false);
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush()) {
        error = QStringLiteral("the document could not be written for printing");
    } else {
        file.close();
        const std::wstring path = QDir::toNativeSeparators(file.fileName()).toStdWString();
        const std::wstring printer = (QLatin1Char('"') + queue + QLatin1Char('"')).toStdWString();
        for (int i = 0; i < std::max(copies, 1) && error.isEmpty(); ++i) {
            const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
                nullptr, L"printto", path.c_str(), printer.c_str(), nullptr, SW_HIDE));
            if (result <= 32) {
                error = QStringLiteral("no program on this computer prints PDF documents");
            }
        }
    }
    if (error.isEmpty()) {
        follow_printer(queue, std::move(trouble));
    }
    QTimer::singleShot(0, [done = std::move(done), error] { done(error); });
}

void ask_printer_trouble(const QString& queue, std::function<void(const QString& trouble)> done) {
    // The spooler answers at once: no thread needed.
    QTimer::singleShot(0, [queue, done = std::move(done)] { done(printer_trouble(queue)); });
}

}  // namespace varnelo::platform
