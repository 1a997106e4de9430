// windows.h first: the other two rely on its definitions.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/config_dir.h"

namespace varnelo::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
    // Qt's GenericConfigLocation is the local (non-roaming) folder on Windows; the roaming one
    // is what follows an operator's profile between terminals.
    PWSTR raw = nullptr;
    const HRESULT hr =
        SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(hr) && raw != nullptr) {
        result = std::filesystem::path(raw);
    }
    CoTaskMemFree(raw);
    return result;
}

std::optional<std::filesystem::path> machine_config_dir() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(hr) && raw != nullptr) {
        result = std::filesystem::path(raw);
    }
    CoTaskMemFree(raw);
    return result;
}

}  // namespace varnelo::platform
