#include "app/window/engine_switches.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QtGlobal>

#include "platform/color_scheme.h"

namespace varnelo::app {

const std::vector<std::string>& engine_arguments() {
    static const std::vector<std::string> arguments = [] {
        std::vector<std::string> chosen{"--webEngineArgs", "--disable-pinch", "--log-level=3"};
#ifdef Q_OS_LINUX
        chosen.emplace_back("--no-unsandboxed-zygote");
#endif
        if (platform::engine_prefers_dark_scheme()) {
            // Heeded by Chromium 102 (Qt 6.4) and 122 (Qt 6.8) alike; --force-dark-mode no
            // longer reaches the pages on 122.
            chosen.emplace_back("--blink-settings=preferredColorScheme=0");
        }
        return chosen;
    }();
    return arguments;
}

std::vector<char*> application_arguments(char* program) {
    static std::vector<std::string> storage = engine_arguments();
    std::vector<char*> argv{program};
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

bool is_engine_environment_variable(const std::string& name) {
    // The whole family, not a list of today's names: QTWEBENGINE_CHROMIUM_FLAGS replaces the
    // shell's switches (--ignore-certificate-errors opened a forged POS Server),
    // QTWEBENGINE_REMOTE_DEBUGGING* open a port through which any local program drives the
    // pages, and the paths (dictionaries, resources, locales, the helper process) load files
    // of the cashier's choosing into the engine.
    // SSLKEYLOGFILE is Chromium's own: the engine writes every TLS secret of the POS
    // connection (card data included) to the file it names.
    if (name == "QTWEBENGINE_DISABLE_SANDBOX") {
        return false;
    }
    return name.rfind("QTWEBENGINE_", 0) == 0 || name == "QTWEBENGINEPROCESS_PATH" ||
           name == "SSLKEYLOGFILE";
}

void clear_engine_environment() {
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString& name : names) {
        if (is_engine_environment_variable(name.toStdString())) {
            qunsetenv(name.toLocal8Bit().constData());
        }
    }
}

}  // namespace varnelo::app
