#include "platform/color_scheme.h"

#include <QtGlobal>
#include <cstdlib>
#include <sstream>
#include <string>

namespace varnelo::platform {

namespace {

// Whether one of Chromium's switches makes the engine tell every page dark, whatever the system
// says. The Blink setting does so on Qt 6.4 and 6.8; --force-dark-mode did on 6.4 (Chromium 102)
// but no longer reaches pages on 6.8 (Chromium 122: measured, they are told light).
bool forces_dark(const std::string& word) {
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    if (word == "--force-dark-mode") {
        return true;
    }
#endif
    const std::string blink = "--blink-settings=";
    if (word.rfind(blink, 0) != 0) {
        return false;
    }
    std::istringstream settings{word.substr(blink.size())};
    std::string setting;
    while (std::getline(settings, setting, ',')) {
        if (setting == "preferredColorScheme=0") {
            return true;
        }
    }
    return false;
}

// The engine takes Chromium switches from this variable (its own, not the shell's: the shell
// sets none).
bool engine_forced_dark() {
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags == nullptr) {
        return false;
    }
    std::istringstream words{std::string(flags)};
    std::string word;
    while (words >> word) {
        if (forces_dark(word)) {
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
