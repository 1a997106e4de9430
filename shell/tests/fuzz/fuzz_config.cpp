// Arbitrary bytes as config.json: reading must never crash or hang, and whatever reads as a
// record must survive being written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/shell_config.h"

using namespace varnelo::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto config = parse_config_text(bytes);
    if (!config) {
        return 0;
    }
    const auto written = parse_config_text(write_config_text(*config));
    if (!written || !(*written == *config)) {
        std::abort();
    }
    // get_config's compact answer is itself a readable file of the same record.
    const auto compact = parse_config_text(config_to_compact_json(*config));
    if (!compact || !(*compact == *config)) {
        std::abort();
    }
    return 0;
}
