// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <QDir>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <string>

#include "platform/print_job.h"

namespace varnelo::platform {

// Windows has no system-wide PDF spooler: the document goes to the program registered to
// print PDF files to a named printer (the "printto" verb), as Explorer's own "Print" does.
void submit_pdf_job(const QString& queue, const QString& title, const QByteArray& pdf, int copies,
                    std::function<void(const QString& error)> done) {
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
    QTimer::singleShot(0, [done = std::move(done), error] { done(error); });
}

}  // namespace varnelo::platform
