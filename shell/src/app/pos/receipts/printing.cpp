#include "app/pos/receipts/printing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEngineFrame>
#endif
#include <deque>
#include <memory>

#include "app/pos/receipts/receipt_copy.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "core/shell_config.h"
#include "core/terminal_settings.h"
#include "platform/print_job.h"

namespace varnelo::app {

namespace {

// A renderer that dies before answering must not hold up the prints after it; a busy one on a
// loaded till may take seconds (what it answers later is still printed).
constexpr int TAKE_TIMEOUT_MS = 20'000;
// Longest a window.close() waits for the window's documents to be printed.
constexpr int WAIT_FOR_PRINT_MS = 20'000;
// A page that prints in a loop must not empty the paper roll or flood the queue: a page has
// one job prepared at a time with a few more waiting, and the till gets so many jobs a minute,
// from all its windows together (a popup per receipt gets no allowance of its own). The rest
// is dropped, and the operator told once a minute.
constexpr std::size_t MAX_WAITING_PRINTS = 4;
constexpr int MAX_PRINTS_PER_MINUTE = 20;
constexpr qint64 PRINT_WINDOW_MS = 60'000;

// A copy made by a print() whose request has not come yet is counted for that request for so
// long (it comes within milliseconds, or never: see announces_receipt).
constexpr qint64 UNASKED_COPY_MS = 10'000;

// Where a document goes.
struct Destination {
    QString queue;       // a print queue, or
    QString file;        // a file the operator chose in the dialog
    QPageLayout layout;  // the paper the engine lays out on when the page sets no @page size
    int copies = 1;
};

// The till's jobs of the last minute, and when the operator last heard that some were left out.
struct PrintAllowance {
    QElapsedTimer clock;
    std::deque<qint64> recent;
    qint64 last_notice = -1;

    PrintAllowance() { clock.start(); }

    qint64 now() const { return clock.elapsed(); }

    bool take_one() {
        const qint64 at = now();
        while (!recent.empty() && at - recent.front() >= PRINT_WINDOW_MS) {
            recent.pop_front();
        }
        if (recent.size() >= static_cast<std::size_t>(MAX_PRINTS_PER_MINUTE)) {
            return false;
        }
        recent.push_back(at);
        return true;
    }

    bool time_to_tell() {
        const qint64 at = now();
        if (last_notice >= 0 && at - last_notice < PRINT_WINDOW_MS) {
            return false;
        }
        last_notice = at;
        return true;
    }
};

PrintAllowance& allowance() {
    static PrintAllowance till;
    return till;
}

// How often a printer that cannot print is asked again.
constexpr int FAULT_CHECK_MS = 2000;

// A printer that cannot print stays on the till's screen for as long as it cannot, also when
// the cashier looked away when it happened; once its queue prints again, the cashier is told
// so once. A fault of one job alone (cancelled, aborted) is told once.
class PrinterFaults : public QObject {
public:
    explicit PrinterFaults(ShellApplication& app) : QObject(&app), app_(app) {
        setObjectName(QStringLiteral("varnelo-printer-faults"));
        timer_.setInterval(FAULT_CHECK_MS);
        connect(&timer_, &QTimer::timeout, this, &PrinterFaults::check);
    }

    void report(const QString& queue, const QString& trouble) {
        ask(queue, [this, queue, trouble](const QString& now) {
            if (now.isEmpty() || now == QLatin1String(platform::NO_SUCH_PRINTER)) {
                show_notice(app_.find_window(MAIN_LABEL),
                            QStringLiteral("%1: %2").arg(queue, trouble), NoticeKind::error);
                return;
            }
            faults_.insert(queue, now);
            show();
            timer_.start();
        });
    }

private:
    void ask(const QString& queue, std::function<void(const QString&)> then) {
        if (asking_.contains(queue)) {
            return;
        }
        asking_.insert(queue);
        platform::ask_printer_trouble(queue, [self = QPointer<PrinterFaults>(this), queue,
                                              then = std::move(then)](const QString& trouble) {
            if (self) {
                self->asking_.remove(queue);
                then(trouble);
            }
        });
    }

    void check() {
        if (faults_.isEmpty()) {
            timer_.stop();
            return;
        }
        for (const QString& queue : faults_.keys()) {
            ask(queue, [this, queue](const QString& trouble) {
                if (!faults_.contains(queue)) {
                    return;
                }
                if (trouble == QLatin1String(platform::NO_SUCH_PRINTER)) {
                    // Taken away by the administrator: a print to it says so when it comes.
                    faults_.remove(queue);
                } else if (trouble.isEmpty()) {
                    faults_.remove(queue);
                    show_notice(app_.find_window(MAIN_LABEL),
                                QStringLiteral("%1: printing again").arg(queue));
                } else {
                    faults_.insert(queue, trouble);
                }
                show();
            });
        }
    }

    void show() {
        QStringList lines;
        for (auto fault = faults_.cbegin(); fault != faults_.cend(); ++fault) {
            lines.append(QStringLiteral("%1: %2").arg(fault.key(), fault.value()));
        }
        show_lasting_notice(app_.find_window(MAIN_LABEL), lines.join(QLatin1Char('\n')));
    }

    ShellApplication& app_;
    QTimer timer_;
    QMap<QString, QString> faults_;  // queue → what stops it
    QSet<QString> asking_;
};

PrinterFaults& printer_faults(ShellApplication& app) {
    // Only PrinterFaults gives a child of the application this name.
    auto* faults = static_cast<PrinterFaults*>(app.findChild<QObject*>(
        QStringLiteral("varnelo-printer-faults"), Qt::FindDirectChildrenOnly));
    return faults ? *faults : *new PrinterFaults(app);
}

// Whether `url` is of another origin than `page`'s document. Only a frame's own address tells
// (about:blank and srcdoc frames take their origin from whoever made them).
[[maybe_unused]] bool foreign_frame(const QUrl& url, const QWebEnginePage* page) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    const QUrl top = page->url();
    return scheme != top.scheme() || url.host() != top.host() ||
           url.port(scheme == QLatin1String("https") ? 443 : 80) !=
               top.port(top.scheme() == QLatin1String("https") ? 443 : 80);
}

// Prints the documents of one page, one after the other, in the order print() was called.
class PrintService : public QObject {
public:
    PrintService(ShellApplication& app, QWebEnginePage* page)
        : QObject(page), app_(app), page_(page) {
        setObjectName(QStringLiteral("varnelo-printing"));
        clock_.start();
        install_receipt_scripts(*page->profile());
        connect(page, &QWebEnginePage::printRequested, this, &PrintService::print_requested);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        // From Qt 6.8 a frame's print() reaches only this signal, and it names the frame.
        connect(page, &QWebEnginePage::printRequestedByFrame, this, [this](QWebEngineFrame frame) {
            if (foreign_frame(frame.url(), page_)) {
                refuse_foreign();
            } else {
                print_requested();
            }
        });
#endif
    }

    bool idle() const {
        return jobs_.empty() && !busy_ && takes_in_flight_ == 0 && unanswered_requests_ == 0;
    }

    // One of the page's documents made a copy; its print request may never come. A page that
    // writes the same words to its console in a loop gets one look at a time.
    void copy_made() {
        if (looking_) {
            look_again_ = true;
            return;
        }
        looking_ = true;
        collect(false);
    }

    void when_idle(std::function<void()> then) {
        if (idle()) {
            then();
            return;
        }
        // A print system that never answers must not keep a window open for ever.
        auto once = std::make_shared<std::function<void()>>(std::move(then));
        auto run = [once] {
            if (*once) {
                auto callback = std::move(*once);
                *once = nullptr;
                callback();
            }
        };
        waiting_.push_back(run);
        QTimer::singleShot(WAIT_FOR_PRINT_MS, this, run);
    }

private:
    // Whether one more job may be taken now; counts it when it may.
    bool within_limits() {
        const std::size_t active = jobs_.size() + (busy_ ? 1 : 0);
        if (active < MAX_WAITING_PRINTS && allowance().take_one()) {
            return true;
        }
        if (allowance().time_to_tell()) {
            tell(
                QStringLiteral("Not printed: this page asks to print too often. "
                               "Some receipts were left out."));
        }
        return false;
    }

    void refuse_foreign() {
        tell(QStringLiteral("Not printed: a part of the page from another site asked to print."));
    }

    void print_requested() {
        ++unanswered_requests_;
        collect(true);
    }

    // Takes the copies the page's documents made, and prints each once. A request's copy may
    // have been taken before the request came (copy_made); a request with no copy at all
    // prints the document that called as it stands.
    void collect(bool for_request) {
        ++takes_in_flight_;
        auto settled = std::make_shared<bool>(false);
        // Ends the wait for this look: answered, or given up on a renderer that does not
        // answer (then nothing is printed in place of what it holds).
        auto settle = [this, for_request, settled](bool answered) {
            if (std::exchange(*settled, true)) {
                return;
            }
            --takes_in_flight_;
            if (!for_request) {
                looking_ = false;
                if (std::exchange(look_again_, false)) {
                    copy_made();
                }
            } else if (unanswered_requests_ > 0) {
                --unanswered_requests_;
                if (!unasked_copies_.empty()) {
                    unasked_copies_.pop_front();
                } else if (answered) {
                    print_called_document();
                }
            }
        };
        take_receipts(
            page_, [self = QPointer<PrintService>(this), settle](const QList<ReceiptCopy>& copies) {
                if (self) {
                    // Also after the wait was given up: a copy made is never dropped.
                    self->receive(copies);
                    settle(true);
                    self->pump();
                }
            });
        QTimer::singleShot(TAKE_TIMEOUT_MS, this, [this, settle] {
            settle(false);
            pump();
        });
    }

    void receive(const QList<ReceiptCopy>& copies) {
        const qint64 now = clock_.elapsed();
        for (const ReceiptCopy& copy : copies) {
            if (unanswered_requests_ > 0) {
                --unanswered_requests_;
            } else {
                unasked_copies_.push_back(now);
            }
            add_job(copy);
        }
        while (!unasked_copies_.empty() && now - unasked_copies_.front() > UNASKED_COPY_MS) {
            unasked_copies_.pop_front();
        }
    }

    void print_called_document() {
        ++takes_in_flight_;
        copy_called_document(
            page_, [self = QPointer<PrintService>(this)](const CalledDocument& called) {
                if (!self) {
                    return;
                }
                --self->takes_in_flight_;
                if (called.refused) {
                    self->refuse_foreign();
                } else if (!called.found) {
                    self->tell(QStringLiteral(
                        "Not printed: the document could not be prepared for printing."));
                } else {
                    self->add_job(called.copy);
                }
                self->pump();
            });
    }

    void add_job(const ReceiptCopy& copy) {
        if (within_limits()) {
            jobs_.push_back(copy);
        }
    }

    QWidget* notice_window() const {
        if (QWebEngineView* view = QWebEngineView::forPage(page_)) {
            return view->window();
        }
        return app_.find_window(MAIN_LABEL);
    }

    void tell(const QString& text) {
        show_notice(notice_window(), text, NoticeKind::error);
    }

    void pump() {
        if (!busy_ && !jobs_.empty()) {
            busy_ = true;
            const ReceiptCopy copy = jobs_.front();
            jobs_.pop_front();
            choose_destination(copy);
            return;
        }
        if (idle()) {
            auto waiting = std::move(waiting_);
            waiting_.clear();
            for (auto& then : waiting) {
                then();
            }
        }
    }

    void job_done() {
        busy_ = false;
        pump();
    }

    void choose_destination(const ReceiptCopy& copy) {
        const std::shared_ptr<const Settings> now = app_.settings();
        const core::TerminalSettings& settings = now->terminal;
        const bool kiosk = now->config.kiosk;
        if (QPrinterInfo::availablePrinterNames().isEmpty()) {
            tell(QStringLiteral("Not printed: no printer is set up on this terminal."));
            job_done();
            return;
        }
        if (settings.silent(kiosk)) {
            const QString queue = settings.printer.empty()
                                      ? QPrinterInfo::defaultPrinterName()
                                      : QString::fromStdString(settings.printer);
            if (queue.isEmpty()) {
                tell(QStringLiteral("Not printed: this terminal has no default printer."));
                job_done();
                return;
            }
            const QPrinterInfo info = QPrinterInfo::printerInfo(queue);
            if (info.isNull()) {
                tell(QStringLiteral("Not printed: the printer “%1” was not found.").arg(queue));
                job_done();
                return;
            }
            QPrinter printer(info, QPrinter::HighResolution);
            // A document without its own @page size goes on the queue's default medium (an
            // 80 mm roll on a receipt printer), not on whatever paper Qt starts a printer with.
            QPageLayout layout = printer.pageLayout();
            if (const QPageSize medium = info.defaultPageSize(); medium.isValid()) {
                layout.setPageSize(medium);
            }
            render(copy, Destination{queue, {}, layout, 1});
            return;
        }
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        if (!settings.printer.empty()) {
            printer->setPrinterName(QString::fromStdString(settings.printer));
        }
        printer->setDocName(copy.title);
        auto* dialog = new QPrintDialog(printer.get(), notice_window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this, [this, printer, copy](int result) {
            if (result != QDialog::Accepted) {
                job_done();
                return;
            }
            Destination destination;
            destination.layout = printer->pageLayout();
            destination.copies = printer->copyCount();
            if (printer->outputFormat() == QPrinter::PdfFormat &&
                !printer->outputFileName().isEmpty()) {
                destination.file = printer->outputFileName();
            } else {
                destination.queue = printer->printerName();
            }
            render(copy, destination);
        });
        dialog->open();
    }

    void render(const ReceiptCopy& copy, const Destination& destination) {
        lay_out_receipt(page_->profile(), copy, destination.layout, this,
                        [this, destination, title = copy.title](const QByteArray& pdf) {
                            deliver(pdf, destination, title);
                        });
    }

    void deliver(const QByteArray& pdf, const Destination& destination, const QString& title) {
        if (pdf.isEmpty()) {
            tell(QStringLiteral("Not printed: the document could not be prepared for printing."));
            job_done();
            return;
        }
        if (!destination.file.isEmpty()) {
            QFile file(destination.file);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(pdf) != pdf.size()) {
                tell(QStringLiteral("Not saved: %1").arg(file.errorString()));
            }
            job_done();
            return;
        }
        platform::submit_pdf_job(
            destination.queue, title, pdf, destination.copies,
            [self = QPointer<PrintService>(this), queue = destination.queue](const QString& error) {
                if (!self) {
                    return;
                }
                if (!error.isEmpty()) {
                    self->tell(QStringLiteral("Not printed on “%1”: %2").arg(queue, error));
                }
                self->job_done();
            },
            // Taken by the queue is not printed: the cashier hears when the printer cannot,
            // on the till's window, also when the popup that printed is long gone.
            [app = QPointer<ShellApplication>(&app_),
             queue = destination.queue](const QString& trouble) {
                if (app) {
                    printer_faults(*app).report(queue, trouble);
                }
            });
    }

    ShellApplication& app_;
    QWebEnginePage* page_;
    std::deque<ReceiptCopy> jobs_;  // to print, in the order their print() was called
    bool busy_ = false;             // one is being laid out or handed to the print system
    int takes_in_flight_ = 0;
    int unanswered_requests_ = 0;        // the engine's requests whose copy is not in yet
    std::deque<qint64> unasked_copies_;  // copies taken before their request came
    bool looking_ = false;               // a look for copies nobody asked for is under way
    bool look_again_ = false;
    QElapsedTimer clock_;
    std::vector<std::function<void()>> waiting_;
};

PrintService* service_of(QWebEnginePage* page) {
    // Only PrintService gives a child of a page this name.
    return page ? static_cast<PrintService*>(page->findChild<QObject*>(
                      QStringLiteral("varnelo-printing"), Qt::FindDirectChildrenOnly))
                : nullptr;
}

}  // namespace

void serve_printing(ShellApplication& app, QWebEnginePage* page) {
    if (page && !service_of(page)) {
        new PrintService(app, page);
    }
}

void receipt_copy_made(QWebEnginePage* page) {
    if (PrintService* service = service_of(page)) {
        service->copy_made();
    }
}

bool printing_pending(QWebEnginePage* page) {
    const PrintService* service = service_of(page);
    return service && !service->idle();
}

void reset_print_allowance() {
    allowance() = PrintAllowance();
}

void after_printing(QWebEnginePage* page, std::function<void()> then) {
    if (PrintService* service = service_of(page)) {
        service->when_idle(std::move(then));
    } else {
        then();
    }
}

}  // namespace varnelo::app
