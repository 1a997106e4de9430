// Varnelo desktop shell: a window on the shop's POS web application.

#include <QApplication>
#include <QLoggingCategory>

#include "app/application.h"
#include "app/builtin_scheme.h"
#include "app/fatal.h"
#include "app/render_backend.h"
#include "core/identity.h"

int main(int argc, char** argv) {
    using namespace varnelo;

    // The shell takes no command-line arguments: neither Qt nor the web engine gets to read
    // any, so a stray switch on a shortcut cannot change how a till behaves. The engine
    // switches below are the program's own choice. Chromium's log would otherwise fill
    // standard error with GPU and sandbox chatter that means nothing to whoever runs the till.
    (void)argc;
    char engine_args[] = "--webEngineArgs";
    char engine_log_level[] = "--log-level=3";
    char* qt_argv[] = {argv[0], engine_args, engine_log_level, nullptr};
    int qt_argc = 3;

    // The engine prints its whole start-up configuration as an information message.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    app::register_builtin_scheme();
    QApplication::setOrganizationName(core::PUBLISHER);
    QApplication::setApplicationName(core::PRODUCT_NAME);
    QApplication::setApplicationVersion(core::PRODUCT_VERSION);
    QApplication::setOrganizationDomain("tessivar.com");
    QApplication::setDesktopFileName(core::IDENTIFIER);
    QApplication qt_app(qt_argc, qt_argv);
    // Before the profile starts the engine and before the first web view exists.
    app::choose_render_backend();

    app::ShellApplication shell(qt_app);
    if (const core::Expected<void> built = shell.build(); !built.ok()) {
        app::fatal_startup_failure(built.error());
    }
    return shell.run();
}
