#pragma once

// Makes well-formed JSON that nlohmann's reader refuses readable, for the shell's two files. The
// reader rejects two things JSON allows: a number beyond the largest double ("1e999") and a
// string escape of half a surrogate pair ("\ud800"). Either may sit under a member the shell
// skips, and there it must not cost the whole file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo::core {

struct TamedJson {
    std::string text;
    // Ordinals (from 0, in document order, keys and string values alike) of the strings that
    // held a lone surrogate. Such a string is not Unicode text: a reader that uses its value
    // must treat the file as malformed; one that skips it may go on.
    std::vector<std::size_t> strings_with_lone_surrogates;

    bool has_lone_surrogate(std::size_t ordinal) const;
};

// The text with every number beyond the largest double replaced by "0.0" (a float, so that no
// reader that wants an integer or a boolean takes it) and every lone surrogate escape replaced by
// a private-use character of its own (U+10F800 + the surrogate's offset), so that distinct
// strings stay distinct for duplicate-name checks. Text that is not well-formed JSON stays so.
TamedJson tame_json_text(std::string_view text);

// Marks a member name that held a lone surrogate, for sets of names seen: the byte 0xFF never
// occurs in UTF-8, so such a name cannot meet a name of the file that was Unicode text.
inline std::string name_with_lone_surrogate(std::string name) {
    return "\xFF" + std::move(name);
}

}  // namespace varnelo::core
