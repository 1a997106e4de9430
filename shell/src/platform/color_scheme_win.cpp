#include <QSettings>

#include "platform/color_scheme.h"

namespace varnelo::platform::detail {

bool system_prefers_dark_scheme() {
    // The value Chromium itself reads for prefers-color-scheme: the "app mode" of Settings →
    // Personalisation → Colours (0 = dark). Absent on old systems, which only know light.
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
}

}  // namespace varnelo::platform::detail
