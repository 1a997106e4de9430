#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/color_scheme.h"

namespace varnelo::platform::detail {

namespace {

// What one GTK settings file says about a dark scheme, if it says anything.
std::optional<bool> gtk_settings_prefer_dark(const QString& path) {
    QFile file(path);
    if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    std::optional<bool> dark;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed().toLower();
        if (key == QLatin1String("gtk-application-prefer-dark-theme")) {
            return value == QLatin1String("1") || value == QLatin1String("true");
        }
        if (key == QLatin1String("gtk-theme-name") && value.endsWith(QLatin1String("-dark"))) {
            dark = true;
        }
    }
    return dark;
}

}  // namespace

bool system_prefers_dark_scheme() {
    // The engine of Qt WebEngine on Linux has no link to the desktop's theme (Chromium takes
    // that from GTK, which Qt's build leaves out). The desktop's choice is read where GTK
    // keeps it, the user's settings before the system's, and handed to the engine as a switch
    // of the shell's own.
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QStringList files;
    if (!user.isEmpty()) {
        files << user + QStringLiteral("/gtk-4.0/settings.ini")
              << user + QStringLiteral("/gtk-3.0/settings.ini");
    }
    files << QStringLiteral("/etc/gtk-4.0/settings.ini")
          << QStringLiteral("/etc/gtk-3.0/settings.ini");
    for (const QString& file : files) {
        if (const std::optional<bool> dark = gtk_settings_prefer_dark(file)) {
            return *dark;
        }
    }
    return false;
}

}  // namespace varnelo::platform::detail
