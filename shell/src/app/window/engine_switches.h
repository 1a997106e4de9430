#pragma once

#include <string>
#include <vector>

namespace varnelo::app {

// The Chromium switches the shell chooses for the engine itself. Qt's engine reads them from
// the application's own arguments, and only those after its "--webEngineArgs" marker.
//   --disable-pinch: a pinch on a touch screen would zoom the till's page out of its layout.
//   --log-level=3: Chromium's log would otherwise fill standard error with GPU and sandbox
//                  chatter that means nothing to whoever runs the till.
inline const std::vector<std::string>& engine_arguments() {
    static const std::vector<std::string> arguments{"--webEngineArgs", "--disable-pinch",
                                                    "--log-level=3"};
    return arguments;
}

// The arguments the application object is built with: the program's name and the engine's
// switches, nothing from the command line. The strings live as long as the program.
inline std::vector<char*> application_arguments(char* program) {
    static std::vector<std::string> storage = engine_arguments();
    std::vector<char*> argv{program};
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace varnelo::app
