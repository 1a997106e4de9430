#pragma once

// UTF-8 checks shared by the shell's strict JSON file readers: nlohmann's reader on its own
// lets malformed UTF-8 through in places these files must refuse it.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo::core {

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0 when there is none (stray
// continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

}  // namespace varnelo::core
