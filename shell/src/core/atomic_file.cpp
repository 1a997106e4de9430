#include "core/atomic_file.h"

#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>

namespace varnelo::core {

namespace {

std::mutex temporaries_mutex;
std::set<std::filesystem::path>& temporaries_in_use() {
    static std::set<std::filesystem::path> paths;
    return paths;
}

// The name as the file system spells it, so that non-ASCII names compare the same way on
// every platform.
std::filesystem::path::string_type native_text(std::string_view ascii) {
    std::filesystem::path::string_type out;
    for (const char c : ascii) {
        out += static_cast<std::filesystem::path::value_type>(c);
    }
    return out;
}

std::filesystem::path::string_type temporary_prefix(const std::filesystem::path& target) {
    const std::filesystem::path name = target.filename();
    std::filesystem::path::string_type prefix = native_text(".");
    prefix += name.native();
    prefix += native_text(".tmp-");
    return prefix;
}

std::optional<unsigned long long> parse_decimal(std::string_view digits) {
    unsigned long long value = 0;
    if (digits.empty()) {
        return std::nullopt;
    }
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec != std::errc{} || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
    std::error_code ec;
    // A directory opens fine as a stream on some systems and then fails to read in odd ways.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The size is not asked beforehand: the file may grow while it is read.
    std::string content;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (content.size() > limit) {
            return std::nullopt;
        }
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

namespace detail {

bool already_holds(const std::filesystem::path& path, std::string_view bytes) {
    const std::optional<std::string> current = read_whole_file(path, bytes.size());
    return current && *current == bytes;
}

std::filesystem::path temporary_name_for(const std::filesystem::path& target,
                                         unsigned long long process_id) {
    // Two saves in one process, or in two processes, never share a temporary file.
    static std::atomic<unsigned long long> counter{0};
    static const unsigned long long seed = std::random_device{}() & 0xFFFFFFFFull;
    const std::string suffix = std::to_string(process_id) + "-" + std::to_string(seed + ++counter);
    std::filesystem::path::string_type name = temporary_prefix(target);
    name += native_text(suffix);
    return target.parent_path() / name;
}

std::optional<unsigned long long> temporary_owner(const std::filesystem::path& target,
                                                  const std::filesystem::path& name) {
    const auto prefix = temporary_prefix(target);
    const std::filesystem::path file_name = name.filename();
    const auto& native = file_name.native();
    if (native.size() <= prefix.size() || native.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    // The rest is ASCII digits by construction; anything else is some other file.
    std::string rest;
    for (std::size_t i = prefix.size(); i < native.size(); ++i) {
        const auto c = native[i];
        if (!((c >= '0' && c <= '9') || c == '-')) {
            return std::nullopt;
        }
        rest += static_cast<char>(c);
    }
    const auto dash = rest.find('-');
    if (dash == std::string::npos || !parse_decimal(std::string_view(rest).substr(dash + 1))) {
        return std::nullopt;
    }
    return parse_decimal(std::string_view(rest).substr(0, dash));
}

void remove_stale_temporaries(const std::filesystem::path& target) {
    const auto directory =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const unsigned long long self = current_process_id();
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    // Tidying is a courtesy: nothing here may fail the save.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto owner = temporary_owner(target, it->path());
        if (!owner) {
            continue;
        }
        if (*owner == self) {
            // The same id as a killed process had is possible after a reboot or in a container.
            const std::lock_guard lock(temporaries_mutex);
            if (temporaries_in_use().count(it->path())) {
                continue;
            }
        } else if (process_may_be_running(*owner)) {
            continue;
        }
        std::error_code ignored;
        if (it->is_regular_file(ignored)) {
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

TemporaryInUse::TemporaryInUse(std::filesystem::path path) : path_(std::move(path)) {
    const std::lock_guard lock(temporaries_mutex);
    temporaries_in_use().insert(path_);
}

TemporaryInUse::~TemporaryInUse() {
    const std::lock_guard lock(temporaries_mutex);
    temporaries_in_use().erase(path_);
}

}  // namespace detail

}  // namespace varnelo::core
