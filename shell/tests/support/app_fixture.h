#pragma once

// Runs the real shell application inside a test process: one ShellApplication per test program
// (the web profile is process-wide), with a private home and configuration folder.

#include <QApplication>
#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include "app/window/builtin_scheme.h"

class QWebEnginePage;

namespace varnelo::test {

// Points HOME and the XDG folders at a fresh temporary directory, and allows Chromium to run
// without its sandbox when the tests run as root. Call before the QApplication exists.
void prepare_test_process_environment(QTemporaryDir& home);

// The shell's configuration folder and file in the test process's home.
QString config_dir_path();
QString config_file_path();
// The file's bytes, or "<absent>" when there is none.
QByteArray read_config_file();
void write_config_file(const QByteArray& bytes);

// Runs the QtTest class `Test` against the real shell application in this process, in a fresh
// home. The test class creates its own ShellApplication (one per process: the web profile is
// process-wide).
template <typename Test>
int run_in_process_tests(int argc, char** argv, bool quit_on_last_window_closed) {
    QTemporaryDir home;
    prepare_test_process_environment(home);
    varnelo::app::register_builtin_scheme();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(quit_on_last_window_closed);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// Evaluates `expression` in the page; when it yields a promise, waits for it to settle.
// Returns {"ok": bool, "value": ...} as a JSON object text, or an empty QString on timeout.
QString evaluate_async(QWebEnginePage* page, const QString& expression, int timeout_ms = 30000);

// Waits until the page has finished loading a document whose URL satisfies `prefix`.
bool wait_for_url(QWebEnginePage* page, const QString& prefix, int timeout_ms = 30000);

}  // namespace varnelo::test
