#include <cups/cups.h>
#include <cups/ipp.h>
#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/print_job.h"

namespace varnelo::platform {

namespace {

// How long an accepted job and its printer are watched for a reason it cannot come out; a
// receipt is normally through in a few seconds.
constexpr auto FOLLOW_FOR = std::chrono::seconds(30);
constexpr auto FOLLOW_EVERY = std::chrono::milliseconds(500);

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

// What the printer says of itself, in the operator's words; empty when nothing stops a job.
// Warnings ("media-low-warning") and reports of a working printer are no reason.
std::string printer_trouble(ipp_t* printer) {
    static const std::pair<const char*, const char*> words[] = {
        {"media-empty", "out of paper"},
        {"media-needed", "out of paper"},
        {"media-jam", "paper jam"},
        {"cover-open", "cover open"},
        {"door-open", "cover open"},
        {"interlock-open", "cover open"},
        {"marker-supply-empty", "out of ink"},
        {"toner-empty", "out of toner"},
        {"offline", "offline"},
        {"shutdown", "offline"},
        {"output-area-full", "output tray full"}};
    ipp_attribute_t* reasons = ippFindAttribute(printer, "printer-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; reasons && i < ippGetCount(reasons); ++i) {
        std::string reason = ippGetString(reasons, i, nullptr);
        if (reason.ends_with("-warning")) {
            continue;
        }
        for (const char* suffix : {"-error", "-report"}) {
            if (reason.ends_with(suffix)) {
                reason.resize(reason.size() - std::char_traits<char>::length(suffix));
            }
        }
        for (const auto& [keyword, plain] : words) {
            if (reason == keyword) {
                return plain;
            }
        }
    }
    if (ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM) &&
        ippGetInteger(ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM), 0) ==
            IPP_PSTATE_STOPPED) {
        return "stopped";
    }
    if (ipp_attribute_t* accepting =
            ippFindAttribute(printer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        accepting && !ippGetBoolean(accepting, 0)) {
        return "not taking jobs";
    }
    return {};
}

ipp_t* ask(ipp_op_t operation, const char* target_name, const std::string& target,
           const std::vector<const char*>& wanted) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, target_name, nullptr, target.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.data());
    return cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
}

// What stops the queue now (empty: nothing); none when the scheduler does not answer.
std::optional<std::string> queue_trouble(const std::string& queue) {
    char printer_uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, printer_uri, sizeof printer_uri, "ipp", nullptr,
                     "localhost", 0, "/printers/%s", queue.c_str());
    ipp_t* answer = ask(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", printer_uri,
                        {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"});
    if (!answer) {
        return std::nullopt;
    }
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(answer);
        return NO_SUCH_PRINTER;
    }
    std::string trouble = printer_trouble(answer);
    ippDelete(answer);
    return trouble;
}

// Watches one job until it is done, cannot be done, or the watch is over. Runs on the job's
// own thread.
std::string follow_job(const std::string& queue, int job) {
    char job_uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, job_uri, sizeof job_uri, "ipp", nullptr, "localhost", 0,
                     "/jobs/%d", job);
    const auto end = std::chrono::steady_clock::now() + FOLLOW_FOR;
    while (std::chrono::steady_clock::now() < end) {
        int state = 0;
        if (ipp_t* answer = ask(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", job_uri, {"job-state"})) {
            if (ipp_attribute_t* a = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM)) {
                state = ippGetInteger(a, 0);
            }
            ippDelete(answer);
        }
        switch (state) {
            case IPP_JSTATE_COMPLETED:
                return {};
            case IPP_JSTATE_ABORTED:
                return "the receipt could not be printed";
            case IPP_JSTATE_CANCELED:
                return "the receipt was cancelled";
            default:
                break;
        }
        if (const auto trouble = queue_trouble(queue); trouble && !trouble->empty()) {
            return *trouble;
        }
        if (state == IPP_JSTATE_STOPPED) {
            return "the receipt was stopped";
        }
        std::this_thread::sleep_for(FOLLOW_EVERY);
    }
    return {};
}

// Hands the document to the scheduler; the job's id, or 0 and why not.
int create_job(const std::string& queue, const std::string& title, const QByteArray& pdf,
               int copies, const std::string& media, std::string* error) {
    cups_option_t* options = nullptr;
    int count = cupsAddOption("copies", std::to_string(copies).c_str(), 0, &options);
    if (!media.empty()) {
        count = cupsAddOption("media", media.c_str(), count, &options);
    }
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (job == 0) {
        *error = cupsLastErrorString();
        return 0;
    }
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, "receipt", CUPS_FORMAT_PDF, 1) !=
            HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), static_cast<size_t>(pdf.size())) !=
            HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) != IPP_STATUS_OK) {
        *error = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
        return 0;
    }
    return job;
}

// Holds the caller's callbacks on the calling thread, where they are called and destroyed.
class JobReply : public QObject {
public:
    JobReply(std::function<void(const QString&)> done, std::function<void(const QString&)> trouble,
             QObject* parent)
        : QObject(parent), done_(std::move(done)), trouble_(std::move(trouble)) {}
    void accepted_or_not(const QString& error) {
        if (done_) {
            std::exchange(done_, nullptr)(error);
        }
    }
    void in_trouble(const QString& trouble) {
        if (trouble_ && !trouble.isEmpty()) {
            std::exchange(trouble_, nullptr)(trouble);
        }
    }

private:
    std::function<void(const QString&)> done_;
    std::function<void(const QString&)> trouble_;
};

// The job's way back. Its thread may outlive the application (a printer that does not answer
// holds the scheduler's connection), so it reaches the reply only under the lock, and the reply
// leaves the mailbox under the same lock when it is destroyed.
struct Mailbox {
    std::mutex mutex;
    JobReply* reply = nullptr;
};

// A job thread's way to `reply`: `post(deliver, last)` runs `deliver` on the reply's thread;
// `last` ends the reply once nothing more will come.
auto way_back_to(JobReply* reply) {
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->reply = reply;
    QObject::connect(reply, &QObject::destroyed, [mailbox] {
        const std::lock_guard lock(mailbox->mutex);
        mailbox->reply = nullptr;
    });
    return [mailbox](auto deliver, bool last) {
        const std::lock_guard lock(mailbox->mutex);
        if (JobReply* target = mailbox->reply) {
            QMetaObject::invokeMethod(
                target,
                [target, deliver, last] {
                    deliver(*target);
                    if (last) {
                        target->deleteLater();
                    }
                },
                Qt::QueuedConnection);
        }
    };
}

}  // namespace

// CUPS takes PDF as it is, at the document's own page size, so the text stays text and a
// receipt's 80 mm page stays 80 mm.
void submit_pdf_job(const QString& queue, const QString& title, const QByteArray& pdf, int copies,
                    std::function<void(const QString& error)> done,
                    std::function<void(const QString& trouble)> trouble) {
    const auto post = way_back_to(
        new JobReply(std::move(done), std::move(trouble), QCoreApplication::instance()));
    const std::string queue_name = queue.toStdString();
    const std::string job_title = plain_title(title).toStdString();
    const std::string media = media_of(pdf).toStdString();
    const int count = std::clamp(copies, 1, 99);
    try {
        std::thread([post, queue_name, job_title, media, count, pdf] {
            std::string error;
            const int job = create_job(queue_name, job_title, pdf, count, media, &error);
            if (job == 0) {
                const QString reason = error.empty() ? QStringLiteral("the print system refused it")
                                                     : QString::fromStdString(error).left(200);
                post([reason](JobReply& r) { r.accepted_or_not(reason); }, true);
                return;
            }
            post([](JobReply& r) { r.accepted_or_not({}); }, false);
            const QString found = QString::fromStdString(follow_job(queue_name, job));
            post([found](JobReply& r) { r.in_trouble(found); }, true);
        }).detach();
    } catch (const std::system_error&) {
        post([](JobReply& r) { r.accepted_or_not(QStringLiteral("the print system is busy")); },
             true);
    }
}

void ask_printer_trouble(const QString& queue, std::function<void(const QString& trouble)> done) {
    const auto post = way_back_to(new JobReply(std::move(done), {}, QCoreApplication::instance()));
    const auto answer = [post](const QString& trouble) {
        post([trouble](JobReply& r) { r.accepted_or_not(trouble); }, true);
    };
    try {
        std::thread([answer, name = queue.toStdString()] {
            const auto trouble = queue_trouble(name);
            answer(trouble ? QString::fromStdString(*trouble)
                           : QStringLiteral("the print system does not answer"));
        }).detach();
    } catch (const std::system_error&) {
        answer(QStringLiteral("the print system is busy"));
    }
}

}  // namespace varnelo::platform
