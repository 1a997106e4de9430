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
    // The most important of the XDG configuration directories comes first; relative entries
    // are invalid by the XDG rules and skipped.
    const QStringList dirs =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        if (dir.startsWith(QLatin1Char('/'))) {
            return std::filesystem::path(dir.toStdString());
        }
    }
    return std::filesystem::path("/etc/xdg");
}

}  // namespace varnelo::platform
