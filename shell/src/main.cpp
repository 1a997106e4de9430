// Varnelo desktop shell: a window on the shop's POS web application.

#include <QApplication>

#include "app/application.h"
#include "app/builtin_scheme.h"
#include "app/fatal.h"
#include "core/identity.h"

int main(int argc, char** argv) {
    using namespace varnelo;

    // The shell takes no command-line arguments: neither Qt nor the web engine gets to read
    // any, so a stray switch on a shortcut cannot change how a till behaves.
    // The one switch the program gives the engine itself: a pinch on a touch screen would
    // zoom the till's page out of its layout.
    (void)argc;
    char no_pinch[] = "--disable-pinch";
    int qt_argc = 2;
    char* qt_argv[] = {argv[0], no_pinch, nullptr};

    app::register_builtin_scheme();
    QApplication::setOrganizationName(core::PUBLISHER);
    QApplication::setApplicationName(core::PRODUCT_NAME);
    QApplication::setApplicationVersion(core::PRODUCT_VERSION);
    QApplication::setOrganizationDomain("tessivar.com");
    QApplication::setDesktopFileName(core::IDENTIFIER);
    QApplication qt_app(qt_argc, qt_argv);

    app::ShellApplication shell(qt_app);
    if (const core::Expected<void> built = shell.build(); !built.ok()) {
        app::fatal_startup_failure(built.error());
    }
    return shell.run();
}
