#include "core/atomic_file.h"

#include <fstream>
#include <iterator>

namespace varnelo::core {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A directory opens fine as a stream on some systems and then fails to read in odd ways.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

}  // namespace varnelo::core
