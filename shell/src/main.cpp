// Varnelo desktop shell: a window on the shop's POS web application.

#include <QApplication>
#include <QLoggingCategory>
#include <vector>

#include "app/assembly.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/engine_switches.h"
#include "app/window/fatal.h"
#include "app/window/render_backend.h"
#include "core/identity.h"

int main(int argc, char** argv) {
    using namespace varnelo;

    // The shell takes no command-line arguments: neither Qt nor the web engine gets to read
    // any, so a stray switch on a shortcut cannot change how a till behaves. The engine gets
    // only the switches the shell chooses.
    (void)argc;
    // Nor does the cashier's environment: the engine's own variables are gone before it starts.
    app::clear_engine_environment();
    std::vector<char*> qt_argv = app::application_arguments(argv[0]);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;

    // The engine prints its whole start-up configuration as an information message.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    app::register_builtin_scheme();
    QApplication::setOrganizationName(core::PUBLISHER);
    QApplication::setApplicationName(core::PRODUCT_NAME);
    QApplication::setApplicationVersion(core::PRODUCT_VERSION);
    QApplication::setOrganizationDomain("tessivar.com");
    QApplication::setDesktopFileName(core::IDENTIFIER);
    QApplication qt_app(qt_argc, qt_argv.data());
    // Before the profile starts the engine and before the first web view exists.
    app::choose_render_backend();

    app::ShellApplication shell(qt_app, app::shell_parts());
    if (const core::Expected<void> built = shell.build(); !built.ok()) {
        app::fatal_startup_failure(built.error());
    }
    return shell.run();
}
