#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace varnelo::platform {

// Hands a finished PDF document to the system's print queue `queue` (never empty). `done` is
// called once, on the calling thread, with an empty text when the system accepted the job or
// a short description of why it did not.
void submit_pdf_job(const QString& queue, const QString& title, const QByteArray& pdf, int copies,
                    std::function<void(const QString& error)> done);

}  // namespace varnelo::platform
