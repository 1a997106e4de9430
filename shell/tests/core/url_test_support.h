#pragma once

// Helpers shared by the URL parser's test programs.

#include <cstdio>
#include <string>

namespace varnelo::test {

// The text with control characters spelt as \xNN, so that a row name stays on one line and
// shows what was really typed.
inline std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch < 0x20 || ch == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", ch);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(ch));
        }
    }
    return out;
}

}  // namespace varnelo::test
