#include "app/pos/terminal.h"

#include <QMutex>
#include <QSet>
#include <cstdio>

#include "app/window/application.h"
#include "core/identity.h"
#include "core/shell_config.h"
#include "platform/config_dir.h"

namespace varnelo::app {

namespace {

QUrl origin_of(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host(QUrl::FullyEncoded).toLower());
    const int default_port = origin.scheme() == QLatin1String("https")  ? 443
                             : origin.scheme() == QLatin1String("http") ? 80
                                                                        : -1;
    origin.setPort(url.port(default_port));
    return origin;
}

void report_once(const std::string& line) {
    // Settings are read on every request; a broken file is worth one line, not one per request.
    static QMutex mutex;
    static QSet<QByteArray> reported;
    const QByteArray text = QByteArray::fromStdString(line);
    QMutexLocker lock(&mutex);
    if (reported.contains(text)) {
        return;
    }
    reported.insert(text);
    std::fprintf(stderr, "varnelo: %s\n", text.constData());
    std::fflush(stderr);
}

}  // namespace

std::vector<std::filesystem::path> terminal_settings_files(const ShellApplication& app) {
    std::vector<std::filesystem::path> files;
    if (const auto base = app.config_location().roaming_base; base && !base->empty()) {
        files.push_back(*base / core::IDENTIFIER / core::TERMINAL_FILE_NAME);
    }
    if (const auto machine = platform::machine_config_dir(); machine && !machine->empty()) {
        files.push_back(*machine / core::IDENTIFIER / core::TERMINAL_FILE_NAME);
    }
    return files;
}

core::TerminalSettings terminal_settings(const ShellApplication& app) {
    return core::load_terminal_settings(terminal_settings_files(app), report_once);
}

QUrl pos_server_origin(const ShellApplication& app) {
    const core::ShellConfig config = core::load_config(app.config_location());
    if (config.server_url.empty()) {
        return {};
    }
    return origin_of(QUrl(QString::fromStdString(config.server_url), QUrl::StrictMode));
}

bool is_pos_origin(const QUrl& url, const ShellApplication& app) {
    const QUrl pos = pos_server_origin(app);
    return !pos.isEmpty() && origin_of(url) == pos;
}

bool is_pos_host(const QUrl& url, const ShellApplication& app) {
    const QUrl pos = pos_server_origin(app);
    return !pos.isEmpty() && !url.host().isEmpty() &&
           url.host(QUrl::FullyEncoded)
                   .compare(pos.host(QUrl::FullyEncoded), Qt::CaseInsensitive) == 0;
}

}  // namespace varnelo::app
