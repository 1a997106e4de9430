#include "app/pos/printing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <deque>
#include <iostream>
#include <memory>

#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "core/shell_config.h"
#include "core/terminal_settings.h"
#include "platform/config_dir.h"
#include "platform/print_job.h"

namespace varnelo::app {

namespace {

// Marks, in the shell's own script world of every frame, the document that is about to be
// printed. Chromium fires beforeprint in the frame whose print() was called, before the shell
// hears of the request; the page's scripts can neither see nor set the mark (a beforeprint
// event they dispatch themselves is not trusted).
constexpr const char* MARK_SCRIPT = R"JS(
addEventListener('beforeprint', (event) => {
  if (event.isTrusted) { window.__varneloPrintCalled = (window.__varneloPrintCalled || 0) + 1; }
}, true);
// document.open() erases the window's listeners: a document written over this one is not
// watched, which the shell tells by its new root element.
window.__varneloPrintRoot = document.documentElement;
addEventListener('DOMContentLoaded', () => {
  window.__varneloPrintRoot = document.documentElement;
}, true);
)JS";

// Finds the marked document, top first, then the frames depth first. A frame whose document
// the page wrote itself (the hidden-iframe receipt) is not watched: when nothing is marked,
// the last such frame is the caller. A frame of another origin (a payment widget, an ad, a
// data: document) cannot be read from here: when the page holds such a frame and none of the
// page's own documents called, the caller was that frame, and its print() would print the page
// around it, customer and card digits included. That is refused. Without such a frame the page
// itself is printed, as before: a popup written at once may not be watched in time.
constexpr const char* FIND_SCRIPT = R"JS((() => {
  const take = (w) => {
    try { if (w.__varneloPrintCalled > 0) { w.__varneloPrintCalled -= 1; return true; } }
    catch (e) {}
    return false;
  };
  const copy = (w) => {
    const d = w.document;
    return { frame: true, title: d.title, base: d.baseURI,
             html: (d.doctype ? '<!doctype html>' : '') + d.documentElement.outerHTML };
  };
  if (take(window)) { return { frame: false }; }
  const watched = (w) => w.__varneloPrintRoot === w.document.documentElement;
  const unwatched = [];
  let foreign = false;
  const walk = (w) => {
    let count = 0;
    try { count = w.frames.length; } catch (e) { return null; }
    for (let i = 0; i < count; ++i) {
      const f = w.frames[i];
      try { void f.document.documentElement; } catch (e) { foreign = true; continue; }
      if (take(f)) {
        try { return copy(f); } catch (e) { return { frame: false }; }
      }
      try { if (!watched(f)) { unwatched.push(f); } }
      catch (e) {}
      const found = walk(f);
      if (found) { return found; }
    }
    return null;
  };
  const found = walk(window);
  if (found) { return found; }
  if (watched(window) && unwatched.length > 0) {
    try { return copy(unwatched[unwatched.length - 1]); } catch (e) {}
  }
  return foreign ? { refused: true } : { frame: false };
})())JS";

// Laying a page out for print fires beforeprint in all its documents again; those marks are
// not calls of print().
constexpr const char* CLEAR_SCRIPT = R"JS((() => {
  const walk = (w) => {
    try { w.__varneloPrintCalled = 0; } catch (e) {}
    let count = 0;
    try { count = w.frames.length; } catch (e) { return; }
    for (let i = 0; i < count; ++i) { walk(w.frames[i]); }
  };
  walk(window);
})())JS";

// Chromium 122 (Qt 6.8) drops a page's print() made while that page is being printed, and one
// that reaches the engine just as the printing starts stalls it for good: of print(); print();
// one came out, or none. So the top document's print() calls reach the engine one at a time:
// a call made while the one before is being printed waits until the shell says it is done. In
// the page's own world, where print() is; a page that undoes it only undoes its own receipts.
constexpr const char* ONE_AT_A_TIME_SCRIPT = R"JS((() => {
  const native = window.print;
  let busy = false;
  let waiting = 0;
  let release = 0;
  const done = () => {
    busy = false;
    clearTimeout(release);
    if (waiting > 0) { waiting -= 1; call(); }
  };
  const call = () => {
    busy = true;
    // A print the shell never took up must not hold back the ones after it.
    release = setTimeout(done, 60000);
    native.call(window);
  };
  addEventListener('varnelo-printed', done);
  window.print = function print() { if (busy) { waiting += 1; } else { call(); } };
})())JS";
constexpr const char* PRINTED_SCRIPT = "dispatchEvent(new Event('varnelo-printed'))";

// QWebEnginePage::setHtml hands the engine a data: URL, which is limited to 2 MB.
constexpr qsizetype MAX_FRAME_DOCUMENT = 1'500'000;
constexpr int FIND_TIMEOUT_MS = 5000;
// Longest a window.close() waits for the window's documents to be printed.
constexpr int WAIT_FOR_PRINT_MS = 20'000;
// A page that prints in a loop must not empty the paper roll or flood the queue: one job is
// prepared at a time with a few more waiting, and a page gets so many jobs a minute. The rest
// is dropped, and the operator told once a minute.
constexpr std::size_t MAX_WAITING_PRINTS = 4;
constexpr int MAX_PRINTS_PER_MINUTE = 20;
constexpr qint64 PRINT_WINDOW_MS = 60'000;

// One window.print() call: what to print, once the calling document is known.
struct PrintRequest {
    bool resolved = false;
    bool refused = false;  // another origin's frame called print()
    bool frame = false;
    QString html;  // the frame's document, serialised when print() was called
    QUrl base;
    QString title;
};

// Where a document goes.
struct Destination {
    QString queue;       // a print queue, or
    QString file;        // a file the operator chose in the dialog
    QPageLayout layout;  // the paper the engine lays out on when the page sets no @page size
    int copies = 1;
};

// A copy of a frame's document, laid out on its own page for printing. Scripts are off: the
// frame has already run them, and they must not run a second time.
class FrameCopyPage : public QWebEnginePage {
public:
    FrameCopyPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool is_main_frame) override {
        // The copy itself, then nothing: a refresh tag or a link must not take it anywhere.
        if (!is_main_frame) {
            return false;
        }
        return !std::exchange(loaded_once_, true);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    bool loaded_once_ = false;
};

std::vector<std::filesystem::path> terminal_files(const ShellApplication& app) {
    std::vector<std::filesystem::path> files;
    const core::ConfigLocation location = app.config_location();
    if (location.roaming_base) {
        files.push_back(*location.roaming_base / location.identifier / core::TERMINAL_FILE_NAME);
    }
    if (const auto machine = platform::machine_config_dir()) {
        files.push_back(*machine / location.identifier / core::TERMINAL_FILE_NAME);
    }
    return files;
}

// Prints the documents of one page, one after the other, in the order print() was called.
// Calls `slot` for every window.print() of the page's documents. From Qt 6.8 a frame's print()
// reaches only printRequestedByFrame (measured: printRequested stays silent); the mark then
// finds the calling document as it does on 6.4.
template <typename Receiver, typename Slot>
void on_print_requests(QWebEnginePage* page, Receiver* receiver, Slot slot) {
    QObject::connect(page, &QWebEnginePage::printRequested, receiver, slot);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QObject::connect(page, &QWebEnginePage::printRequestedByFrame, receiver, slot);
#endif
}

// A script that runs as each document of `page` is created, before the document's own.
void add_script(QWebEnginePage* page, const char* name, QWebEngineScript::ScriptWorldId world,
                bool in_frames, const char* source) {
    QWebEngineScript script;
    script.setName(QString::fromLatin1(name));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(in_frames);
    script.setSourceCode(QString::fromUtf8(source));
    page->scripts().insert(script);
}

class PrintService : public QObject {
public:
    PrintService(ShellApplication& app, QWebEnginePage* page)
        : QObject(page), app_(app), page_(page) {
        setObjectName(QStringLiteral("varnelo-printing"));
        add_script(page, "varnelo-print-mark", QWebEngineScript::ApplicationWorld, true,
                   MARK_SCRIPT);
        add_script(page, "varnelo-print-one-at-a-time", QWebEngineScript::MainWorld, false,
                   ONE_AT_A_TIME_SCRIPT);
        on_print_requests(page, this, &PrintService::print_requested);
        clock_.start();
    }

    bool idle() const { return requests_.empty(); }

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
    // Whether one more print() may be taken now; counts it when it may.
    bool within_limits() {
        const qint64 now = clock_.elapsed();
        while (!recent_.empty() && now - recent_.front() >= PRINT_WINDOW_MS) {
            recent_.pop_front();
        }
        if (requests_.size() >= MAX_WAITING_PRINTS ||
            recent_.size() >= static_cast<std::size_t>(MAX_PRINTS_PER_MINUTE)) {
            if (last_flood_notice_ < 0 || now - last_flood_notice_ >= PRINT_WINDOW_MS) {
                last_flood_notice_ = now;
                tell(
                    QStringLiteral("Not printed: this page asks to print too often. "
                                   "Some receipts were left out."));
            }
            return false;
        }
        recent_.push_back(now);
        return true;
    }

    void print_requested() {
        if (!within_limits()) {
            // The document still hears afterprint, as a browser whose dialog was cancelled.
            top_document_printed();
            return;
        }
        requests_.push_back(std::make_shared<PrintRequest>());
        std::weak_ptr<PrintRequest> slot = requests_.back();
        page_->runJavaScript(QString::fromUtf8(FIND_SCRIPT), QWebEngineScript::ApplicationWorld,
                             [self = QPointer<PrintService>(this), slot](const QVariant& found) {
                                 if (!self) {
                                     return;
                                 }
                                 if (const auto request = slot.lock()) {
                                     const QVariantMap map = found.toMap();
                                     request->refused = map.value("refused").toBool();
                                     request->frame = map.value("frame").toBool();
                                     request->html = map.value("html").toString();
                                     request->base = QUrl(map.value("base").toString());
                                     request->title = map.value("title").toString();
                                     request->resolved = true;
                                 }
                                 self->pump();
                             });
        // A renderer that dies before answering must not hold up the prints after it.
        QTimer::singleShot(FIND_TIMEOUT_MS, this, [this, slot] {
            if (const auto request = slot.lock(); request && !request->resolved) {
                request->resolved = true;
                pump();
            }
        });
    }

    QWidget* notice_window() const {
        if (QWebEngineView* view = QWebEngineView::forPage(page_)) {
            return view->window();
        }
        return app_.find_window(MAIN_LABEL);
    }

    void tell(const QString& text) { show_notice(notice_window(), text, NoticeKind::error); }

    void pump() {
        if (busy_ || requests_.empty()) {
            return;
        }
        if (!requests_.front()->resolved) {
            return;
        }
        busy_ = true;
        if (requests_.front()->refused) {
            tell(
                QStringLiteral("Not printed: a part of the page from another site asked to "
                               "print."));
            job_done();
            return;
        }
        choose_destination(requests_.front());
    }

    // Lets the top document's next print() through (see ONE_AT_A_TIME_SCRIPT).
    void top_document_printed() {
        page_->runJavaScript(QString::fromUtf8(PRINTED_SCRIPT), QWebEngineScript::ApplicationWorld);
    }

    void job_done() {
        busy_ = false;
        if (!requests_.empty()) {
            // A frame's print is laid out on a copy, never on the page itself.
            if (!requests_.front()->frame) {
                top_document_printed();
            }
            requests_.pop_front();
        }
        if (requests_.empty()) {
            auto waiting = std::move(waiting_);
            waiting_.clear();
            for (auto& then : waiting) {
                then();
            }
            return;
        }
        pump();
    }

    void choose_destination(const std::shared_ptr<PrintRequest>& request) {
        const core::TerminalSettings settings = core::load_terminal_settings(
            terminal_files(app_), [](const std::string& line) { std::cerr << line << '\n'; });
        const bool kiosk = core::load_config(app_.config_location()).kiosk;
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
            render(request, Destination{queue, {}, layout, 1});
            return;
        }
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        if (!settings.printer.empty()) {
            printer->setPrinterName(QString::fromStdString(settings.printer));
        }
        printer->setDocName(request->frame ? request->title : page_->title());
        auto* dialog = new QPrintDialog(printer.get(), notice_window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this, [this, dialog, printer, request](int result) {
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
            (void)dialog;
            render(request, destination);
        });
        dialog->open();
    }

    void render(const std::shared_ptr<PrintRequest>& request, const Destination& destination) {
        auto deliver = [self = QPointer<PrintService>(this), destination,
                        title = request->frame ? request->title
                                               : page_->title()](const QByteArray& pdf) {
            if (self) {
                self->deliver(pdf, destination, title);
            }
        };
        if (!request->frame) {
            page_->printToPdf(
                [page = QPointer<QWebEnginePage>(page_), deliver](const QByteArray& pdf) {
                    if (page) {
                        page->runJavaScript(QString::fromUtf8(CLEAR_SCRIPT),
                                            QWebEngineScript::ApplicationWorld);
                    }
                    deliver(pdf);
                },
                destination.layout);
            return;
        }
        if (request->html.size() > MAX_FRAME_DOCUMENT) {
            tell(QStringLiteral("Not printed: the document is too large to print."));
            job_done();
            return;
        }
        auto* copy = new FrameCopyPage(page_->profile(), this);
        connect(copy, &QWebEnginePage::loadFinished, this, [copy, deliver, destination](bool) {
            copy->printToPdf(
                [copy = QPointer<FrameCopyPage>(copy), deliver](const QByteArray& pdf) {
                    deliver(pdf);
                    if (copy) {
                        copy->deleteLater();
                    }
                },
                destination.layout);
        });
        copy->setHtml(request->html, request->base);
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
            // also when the popup that printed is long gone.
            [self = QPointer<PrintService>(this), app = QPointer<ShellApplication>(&app_),
             queue = destination.queue](const QString& trouble) {
                const QString text = QStringLiteral("%1: %2").arg(queue, trouble);
                if (self) {
                    self->tell(text);
                } else if (app) {
                    show_notice(app->find_window(MAIN_LABEL), text, NoticeKind::error);
                }
            });
    }

    ShellApplication& app_;
    QWebEnginePage* page_;
    std::deque<std::shared_ptr<PrintRequest>> requests_;
    std::vector<std::function<void()>> waiting_;
    bool busy_ = false;
    QElapsedTimer clock_;
    std::deque<qint64> recent_;  // when the jobs of the last minute were taken
    qint64 last_flood_notice_ = -1;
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

bool printing_pending(QWebEnginePage* page) {
    const PrintService* service = service_of(page);
    return service && !service->idle();
}

void after_printing(QWebEnginePage* page, std::function<void()> then) {
    if (PrintService* service = service_of(page)) {
        service->when_idle(std::move(then));
    } else {
        then();
    }
}

}  // namespace varnelo::app
