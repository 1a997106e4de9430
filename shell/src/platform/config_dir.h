#pragma once

#include <filesystem>
#include <optional>

namespace varnelo::platform {

// The per-user roaming application-data folder: FOLDERID_RoamingAppData on Windows, the XDG
// configuration home on Linux. Empty when the system cannot tell.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace varnelo::platform

namespace varnelo::platform {

// The machine-wide configuration folder an administrator drops files into: /etc/xdg on Linux
// (whatever XDG_CONFIG_DIRS says), the ProgramData known folder on Windows. Empty when the
// system cannot tell.
std::optional<std::filesystem::path> machine_config_dir();

}  // namespace varnelo::platform
