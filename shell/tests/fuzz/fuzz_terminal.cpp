// Arbitrary bytes as terminal.json: reading must never crash or hang, a refusal always says
// why in one line, and whatever is read holds only well-formed values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/terminal_settings.h"

using namespace varnelo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    normalize_fingerprint(bytes);
    const TerminalParseResult result = parse_terminal_text(bytes);
    if (!result.file) {
        if (result.error.empty() || result.error.find('\n') != std::string::npos) {
            std::abort();
        }
        return 0;
    }
    if (!result.error.empty()) {
        std::abort();
    }
    if (result.file->trusted_certificates) {
        for (const auto& fingerprint : *result.file->trusted_certificates) {
            // Stored fingerprints are already in their one normal form.
            if (fingerprint.size() != 64 || normalize_fingerprint(fingerprint) != fingerprint) {
                std::abort();
            }
        }
    }
    if (result.file->allowed_origins) {
        for (const auto& origin : *result.file->allowed_origins) {
            // A stored entry reads back as itself.
            const OriginPatternResult again = parse_origin_pattern(origin.text());
            if (!again.pattern || !(*again.pattern == origin)) {
                std::abort();
            }
        }
    }
    if (result.file->operator_pin && result.file->operator_pin->hash.size() != PIN_HASH_BYTES) {
        std::abort();
    }
    return 0;
}
