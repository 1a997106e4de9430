// Any bytes go in as a suggested download name; what comes out must be one plain file name the
// downloads folder can hold, that cleaning again leaves as it is, and that runs nothing when
// double-clicked.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/download_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelo::core;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string name = sanitize_download_name(input);
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "%s: \"%s\"\n", why, name.c_str());
        std::abort();
    };
    if (name.empty() || name.size() > MAX_DOWNLOAD_NAME_BYTES + 8) {
        fail("empty or too long");
    }
    if (name.find_first_of("/\\<>:\"|?*") != std::string::npos || name.front() == '.' ||
        name.front() == ' ' || name.back() == '.' || name.back() == ' ') {
        fail("not a plain file name");
    }
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            fail("control character");
        }
    }
    if (name.find("\xE2\x80\xAE") != std::string::npos ||
        name.find("\xE2\x81\xA6") != std::string::npos) {
        fail("bidi control kept");
    }
    if (runs_when_opened(name)) {
        fail("runs when opened");
    }
    if (sanitize_download_name(name) != name) {
        fail("cleaning again changes it");
    }
    return 0;
}
