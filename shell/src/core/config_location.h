#pragma once

// Where the per-user configuration lives. The shell fills it from the platform layer on every
// use (the folder is asked for afresh each time); tests point it at a temporary directory.

#include <filesystem>
#include <optional>
#include <string>

#include "core/identity.h"

namespace varnelo::core {

inline constexpr const char* APP_IDENTIFIER = IDENTIFIER;

struct ConfigLocation {
    // The per-user roaming application-data folder; empty when it cannot be determined.
    std::optional<std::filesystem::path> roaming_base;
    std::string identifier = APP_IDENTIFIER;
};

}  // namespace varnelo::core
