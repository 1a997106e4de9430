#include <QStandardPaths>
#include <QStringList>

#include "platform/config_dir.h"

namespace varnelo::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
    // XDG_CONFIG_HOME, or ~/.config when it is unset; asked afresh on every call.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(dir.toStdString());
}

std::optional<std::filesystem::path> machine_config_dir() {
    // The fixed system folder, not the first of XDG_CONFIG_DIRS: the cashier's session sets
    // that variable, and a folder of the cashier's would replace the administrator's file.
    return std::filesystem::path("/etc/xdg");
}

}  // namespace varnelo::platform
