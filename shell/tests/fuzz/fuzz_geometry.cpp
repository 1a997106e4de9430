// The window-state file is read at every start; whatever is in it must not crash the shell, and
// what the reader accepts must survive being written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/window_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = varnelo::core::parse_geometry_text(text);
    if (!table) {
        return 0;
    }
    const std::string written = varnelo::core::write_geometry_text(*table);
    const auto again = varnelo::core::parse_geometry_text(written);
    if (!again || varnelo::core::write_geometry_text(*again) != written) {
        std::abort();
    }
    return 0;
}
