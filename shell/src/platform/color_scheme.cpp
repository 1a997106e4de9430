#include "platform/color_scheme.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace varnelo::platform {

namespace {

// The engine takes Chromium switches from this variable (its own, not the shell's: the shell
// sets none). One of them makes Chromium report dark to every page whatever the system says.
bool engine_forced_dark() {
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags == nullptr) {
        return false;
    }
    std::istringstream words{std::string(flags)};
    std::string word;
    while (words >> word) {
        if (word == "--force-dark-mode") {
            return true;
        }
    }
    return false;
}

}  // namespace

bool engine_prefers_dark_scheme() {
    return engine_forced_dark() || detail::system_prefers_dark_scheme();
}

}  // namespace varnelo::platform
