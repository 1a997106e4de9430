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
#include "platform/free_heap.h"
#include "platform/process_user.h"

int main(int argc, char** argv) {
    using namespace varnelo;

    // The shell takes no command-line arguments: neither Qt nor the web engine gets to read
    // any, so a stray switch on a shortcut cannot change how a till behaves. The engine gets
    // only the switches the shell chooses.
    (void)argc;
    platform::bound_kept_heap();
    // Nor does the cashier's environment: the engine's own variables are gone before it starts.
    app::clear_engine_environment();
    std::vector<char*> qt_argv = app::application_arguments(argv[0]);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;

    // As root, the engine's sandbox refuses to start and the program would end with status 1
    // and not a word. The sandbox switch is the engine's own variable, documented for test
    // machines only.
    if (platform::running_as_root() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        app::fatal_startup_failure(
            "the web engine does not run as root; start the shell from the cashier's own account");
    }

    // The engine prints its whole start-up configuration as an information message.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    app::register_builtin_scheme();
    QApplication::setOrganizationName(core::PUBLISHER);
    QApplication::setApplicationName(core::PRODUCT_NAME);
    QApplication::setApplicationVersion(core::PRODUCT_VERSION);
    QApplication::setOrganizationDomain("tessivar.com");
    QApplication::setDesktopFileName(core::IDENTIFIER);
    app::prepare_render_backend();
    QApplication qt_app(qt_argc, qt_argv.data());
    // Before the profile starts the engine and before the first web view exists.
    app::choose_render_backend();

    app::ShellApplication shell(qt_app, app::shell_parts());
    if (const core::Expected<void> built = shell.build(); !built.ok()) {
        app::fatal_startup_failure(built.error());
    }
    return shell.run();
}
