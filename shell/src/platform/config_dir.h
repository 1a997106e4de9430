#pragma once

#include <filesystem>
#include <optional>

namespace varnelo::platform {

// The per-user roaming application-data folder: FOLDERID_RoamingAppData on Windows, the XDG
// configuration home on Linux. Empty when the system cannot tell.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace varnelo::platform
