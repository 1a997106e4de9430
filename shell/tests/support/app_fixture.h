#pragma once

// Runs the real shell application inside a test process: one ShellApplication per test program
// (the web profile is process-wide), with a private home and configuration folder.

#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

class QWebEnginePage;

namespace varnelo::test {

// Points HOME and the XDG folders at a fresh temporary directory, and allows Chromium to run
// without its sandbox when the tests run as root. Call before the QApplication exists.
void prepare_test_process_environment(QTemporaryDir& home);

// Evaluates `expression` in the page; when it yields a promise, waits for it to settle.
// Returns {"ok": bool, "value": ...} as a JSON object text, or an empty QString on timeout.
QString evaluate_async(QWebEnginePage* page, const QString& expression, int timeout_ms = 30000);

// Waits until the page has finished loading a document whose URL satisfies `prefix`.
bool wait_for_url(QWebEnginePage* page, const QString& prefix, int timeout_ms = 30000);

}  // namespace varnelo::test
