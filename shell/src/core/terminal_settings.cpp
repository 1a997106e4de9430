#include "core/terminal_settings.h"

#include <algorithm>

namespace varnelo::core {

// Placeholder until the reader lands: every terminal runs on the defaults.

bool TerminalSettings::grants(Grant g) const {
    return std::find(grant.begin(), grant.end(), g) != grant.end();
}

bool TerminalSettings::trusts(std::string_view fingerprint) const {
    const std::string wanted = normalize_fingerprint(fingerprint);
    return !wanted.empty() && std::find(trusted_certificates.begin(), trusted_certificates.end(),
                                        wanted) != trusted_certificates.end();
}

TerminalParseResult parse_terminal_text(std::string_view) {
    return {TerminalSettingsFile{}, {}};
}

std::string normalize_fingerprint(std::string_view) {
    return {};
}

TerminalSettings load_terminal_settings(const std::vector<std::filesystem::path>&,
                                        const std::function<void(const std::string&)>&) {
    return {};
}

}  // namespace varnelo::core
