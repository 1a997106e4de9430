#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "platform/print_job.h"

namespace varnelo::platform {

namespace {

// A queue that takes longer than this to accept a job is treated as failed.
constexpr int SUBMIT_TIMEOUT_MS = 60'000;

// Job titles show up in the queue's listing; keep them to one plain line.
QString plain_title(const QString& title) {
    QString plain;
    for (const QChar c : title.left(120)) {
        plain.append(c.isPrint() ? c : QChar(' '));
    }
    return plain.trimmed().isEmpty() ? QStringLiteral("Varnelo") : plain.trimmed();
}

}  // namespace

// CUPS takes PDF as it is, at the document's own page size, so the text stays text and a
// receipt's 80 mm page stays 80 mm. lp is its client on every CUPS system.
void submit_pdf_job(const QString& queue, const QString& title, const QByteArray& pdf, int copies,
                    std::function<void(const QString& error)> done) {
    auto* process = new QProcess;
    auto finish = std::make_shared<std::function<void(const QString&)>>(std::move(done));
    auto report = [process, finish](const QString& error) {
        if (*finish) {
            auto callback = std::move(*finish);
            *finish = nullptr;
            callback(error);
        }
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](auto error) {
        if (error == QProcess::FailedToStart) {
            report(QStringLiteral("the print system (CUPS) is not installed"));
        } else if (error == QProcess::Timedout) {
            return;
        } else if (process->state() == QProcess::NotRunning) {
            report(QStringLiteral("the print system stopped unexpectedly"));
        }
    });
    QObject::connect(
        process, &QProcess::finished, process,
        [process, report](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && code == 0) {
                report({});
                return;
            }
            QString reason =
                QString::fromLocal8Bit(process->readAllStandardError()).simplified().left(200);
            if (reason.startsWith(QLatin1String("lp: "))) {
                reason = reason.mid(4);
            }
            report(reason.isEmpty() ? QStringLiteral("the print system refused it") : reason);
        });
    QTimer::singleShot(SUBMIT_TIMEOUT_MS, process, [process, report] {
        process->kill();
        report(QStringLiteral("the print system did not answer"));
    });
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardOutputFile(QProcess::nullDevice());
    // With no file named, lp reads the document from its standard input.
    process->start(QStringLiteral("lp"),
                   {QStringLiteral("-d"), queue, QStringLiteral("-t"), plain_title(title),
                    QStringLiteral("-n"), QString::number(std::clamp(copies, 1, 99))});
    process->write(pdf);
    process->closeWriteChannel();
}

}  // namespace varnelo::platform
