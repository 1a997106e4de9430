#pragma once

// Text checks shared by the shell's strict JSON file readers. nlohmann's reader on its own is
// more lenient than these files allow: it skips a byte-order mark, stops at a NUL byte, and
// refuses well-formed numbers too large for a double.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelo::core {

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0 when there is none (stray
// continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The text with every number beyond the largest double replaced by 0. Callers for which any
// number is already an error lose nothing by this, and a huge number under a key they skip no
// longer makes the whole text unreadable.
std::string tame_huge_numbers(std::string_view text);

}  // namespace varnelo::core
