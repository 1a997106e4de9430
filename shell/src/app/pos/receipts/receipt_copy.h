#pragma once

// A receipt is the document as it was when its print() was called. The page's documents copy
// themselves at that moment (see receipts.js and print_calls.js); the shell takes the copy
// for each print request the engine hands it and lays it out on a page of its own, with the
// page's scripts off, so that nothing the page does after the call reaches the paper.

#include <QByteArray>
#include <QPageLayout>
#include <QString>
#include <QUrl>
#include <functional>

class QObject;
class QWebEnginePage;
class QWebEngineProfile;

namespace varnelo::app {

// A document as it was at its print() call.
struct ReceiptCopy {
    QString html;
    QString title;
    QUrl url;  // where it came from: its origin loads what it refers to
};

// A document's copy for a print request no copy was made for.
struct CalledDocument {
    bool refused = false;  // only a frame of another origin can have asked
    bool found = false;
    ReceiptCopy copy;
};

// Makes every document of `profile`'s pages copy itself when its print() is called.
void install_receipt_scripts(QWebEngineProfile& profile);

// Whether a console message of a page says that one of its documents made a copy (the engine
// does not always ask to print: a frame removed right after its print() is never asked for).
bool announces_receipt(const QString& console_message);

// The copies `page`'s documents made since the last call, oldest first. `done` is called
// once, unless `page` is gone first.
void take_receipts(QWebEnginePage* page, std::function<void(const QList<ReceiptCopy>&)> done);

// For a print request that came with no copy: the document that called, as it stands now.
void copy_called_document(QWebEnginePage* page, std::function<void(const CalledDocument&)> done);

// Lays `copy` out on `layout`'s paper (a document's own @page size wins), in a page of
// `profile` that belongs to `owner`; `done` gets the PDF, empty when it could not be made.
// `done` is not called once `owner` is gone.
void lay_out_receipt(QWebEngineProfile* profile, const ReceiptCopy& copy, const QPageLayout& layout,
                     QObject* owner, std::function<void(const QByteArray& pdf)> done);

// Before the profile goes, at the end of the run: the layouts' pages go too, each once it has
// the PDF it was asked for (a few seconds at most).
void end_receipt_layouts();

}  // namespace varnelo::app
