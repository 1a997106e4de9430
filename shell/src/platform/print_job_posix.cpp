#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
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

// The size of the document's first page, as CUPS names a custom medium ("Custom.WxH" in
// points). Without it CUPS scales every page onto the queue's default paper, and an 80 mm
// receipt comes out as a small block in the middle of an A4 sheet.
QString media_of(const QByteArray& pdf) {
    static const QRegularExpression media_box(QStringLiteral(
        R"(/MediaBox\s*\[\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s*\])"));
    const QRegularExpressionMatch match =
        media_box.match(QString::fromLatin1(pdf.left(4 * 1024 * 1024)));
    if (!match.hasMatch()) {
        return {};
    }
    const double width = match.captured(3).toDouble() - match.captured(1).toDouble();
    const double height = match.captured(4).toDouble() - match.captured(2).toDouble();
    if (!(width >= 36 && height >= 36 && width <= 14400 && height <= 14400)) {
        return {};
    }
    return QStringLiteral("Custom.%1x%2").arg(width, 0, 'f', 2).arg(height, 0, 'f', 2);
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
    QStringList arguments{QStringLiteral("-d"), queue,
                          QStringLiteral("-t"), plain_title(title),
                          QStringLiteral("-n"), QString::number(std::clamp(copies, 1, 99))};
    if (const QString media = media_of(pdf); !media.isEmpty()) {
        arguments << QStringLiteral("-o") << QStringLiteral("media=") + media;
    }
    // With no file named, lp reads the document from its standard input.
    process->start(QStringLiteral("lp"), arguments);
    process->write(pdf);
    process->closeWriteChannel();
}

}  // namespace varnelo::platform
