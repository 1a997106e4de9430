#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace varnelo::platform {

// Hands a finished PDF document to the system's print queue `queue` (never empty). `done` is
// called once, on the calling thread, with an empty text when the system accepted the job or
// a short description of why it did not. An accepted job and its printer are then followed for
// a short while: `trouble` is called at most once, on the calling thread, with the reason in
// plain words ("out of paper") when the job cannot come out — the queue is stopped, the printer
// reports no paper, a jam, an open cover or that it is offline, or the job was aborted or
// cancelled. A job that only waits behind others is no trouble. Nothing waits for the
// following at exit.
void submit_pdf_job(const QString& queue, const QString& title, const QByteArray& pdf, int copies,
                    std::function<void(const QString& error)> done,
                    std::function<void(const QString& trouble)> trouble = {});

// What ask_printer_trouble says of a queue the system no longer has.
inline constexpr const char* NO_SUCH_PRINTER = "no such printer";

// What stops `queue` from printing now, in the same plain words (empty when nothing does, or
// NO_SUCH_PRINTER), asked without blocking the calling thread; `done` is called once, on it.
void ask_printer_trouble(const QString& queue, std::function<void(const QString& trouble)> done);

}  // namespace varnelo::platform
