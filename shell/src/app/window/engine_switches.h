#pragma once

#include <string>
#include <vector>

namespace varnelo::app {

// The Chromium switches the shell chooses for the engine itself. Qt's engine reads them from
// the application's own arguments, and only those after its "--webEngineArgs" marker.
//   --disable-pinch: a pinch on a touch screen would zoom the till's page out of its layout.
//   --log-level=3: Chromium's log would otherwise fill standard error with GPU and sandbox
//                  chatter that means nothing to whoever runs the till.
//   --no-unsandboxed-zygote, on Linux: the engine would otherwise start, beside the zygote its
//                  pages come from, a second one for helpers that set up a sandbox of their
//                  own. It stays idle for the whole day on a till and keeps some 8 MiB written
//                  (12 MiB of PSS). Such a helper, when one is needed, is started directly
//                  instead and sets up the same sandbox of its own as it starts.
//   --blink-settings=preferredColorScheme=0, when the desktop prefers a dark scheme: the
//                  engine on Linux does not follow the desktop by itself.
const std::vector<std::string>& engine_arguments();

// The arguments the application object is built with: the program's name and the engine's
// switches, nothing from the command line. The strings live as long as the program.
std::vector<char*> application_arguments(char* program);

// Removes from the program's environment every variable through which the engine would take
// switches, open a debugging port or load other files than its own (QTWEBENGINE_*, and the
// helper process's path), before the engine starts. Only QTWEBENGINE_DISABLE_SANDBOX stays:
// Chromium cannot run as root with its sandbox, which is how the tests run.
void clear_engine_environment();

// Whether an environment variable of that name is one the engine must not see.
bool is_engine_environment_variable(const std::string& name);

}  // namespace varnelo::app
