/*
 * Moves the test process into a temporary home, reads and writes the shell's configuration there,
 * and turns a web page's asynchronous answers into blocking calls. The environment must be set
 * first, because the configuration paths are worked out from XDG_CONFIG_HOME on each call. Page
 * queries nest two waits: the outer one repeats the question until its timeout, the inner one
 * gives a single reply up to five seconds.
 */
#include "app_fixture.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEnginePage>
#include <memory>
#include <utility>

#include "shell_harness.h"

namespace varnelo::test {

void prepare_test_process_environment(QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

QString config_dir_path() {
    return QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")) + "/com.tessivar.varnelo";
}

QString config_file_path() {
    return config_dir_path() + "/config.json";
}

// A file that exists but cannot be opened also reads as "<absent>"; an empty file gives empty
// bytes.
QByteArray read_config_file() {
    QFile f(config_file_path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

void write_config_file(const QByteArray& bytes) {
    QDir().mkpath(config_dir_path());
    QFile f(config_file_path());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

QString evaluate_async(QWebEnginePage* page, const QString& expression, int timeout_ms) {
    // Gives each call a global of its own, so a slow expression from an earlier call cannot fill
    // this one's slot.
    static int counter = 0;
    const QString slot = QString("__varnelo_test_%1").arg(++counter);
    // runJavaScript does not wait for promises, so the script parks the settled outcome in a
    // global for polling. Running the expression inside then() turns a synchronous throw into ok:
    // false, and undefined becomes null because JSON.stringify would drop the key.
    const QString script = QString(R"JS(
        (function () {
          window.%1 = undefined;
          Promise.resolve().then(function () { return (%2); }).then(
            function (v) { window.%1 = JSON.stringify({ ok: true, value: v === undefined ? null : v }); },
            function (e) { window.%1 = JSON.stringify({ ok: false, value: (e && e.message !== undefined) ? String(e.message) : e }); });
          return true;
        })()
    )JS")
                               .arg(slot, expression);
    QPointer<QWebEnginePage> guard(page);
    page->runJavaScript(script);
    QString result;
    wait_until(
        [&] {
            if (!guard) {
                return true;
            }
            // A busy renderer may answer after this round has given up: the answer then lands
            // in state of its own, never in this frame's variables.
            const auto answer = std::make_shared<std::pair<bool, QString>>();
            // Until the promise settles the global is undefined and arrives as a non-string, which
            // leaves the result empty and brings another round.
            guard->runJavaScript("window." + slot, [answer](const QVariant& v) {
                if (v.isValid() && !v.isNull() && v.typeId() == QMetaType::QString) {
                    answer->second = v.toString();
                }
                answer->first = true;
            });
            wait_until([&] { return answer->first || !guard; }, 5000);
            result = answer->second;
            return !result.isEmpty();
        },
        timeout_ms);
    return result;
}

bool wait_for_url(QWebEnginePage* page, const QString& prefix, int timeout_ms) {
    QPointer<QWebEnginePage> guard(page);
    return wait_until(
        [&] {
            // The address is checked first, since the document being left may still report
            // "complete".
            if (!guard || !guard->url().toString().startsWith(prefix)) {
                return false;
            }
            const auto answer = std::make_shared<std::pair<bool, bool>>();  // done, ready
            guard->runJavaScript("document.readyState", [answer](const QVariant& v) {
                answer->second = v.toString() == "complete";
                answer->first = true;
            });
            wait_until([&] { return answer->first || !guard; }, 5000);
            return answer->second;
        },
        timeout_ms);
}

}  // namespace varnelo::test
