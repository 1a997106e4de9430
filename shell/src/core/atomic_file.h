#pragma once

// Whole-file reading and crash-safe whole-file replacement, shared by the configuration file and
// the window-geometry file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/expected.h"

namespace varnelo::core {

// The whole content of a regular file, or no value when it is absent, not a regular file or
// cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with exactly `bytes`: written to a temporary file in the same directory, flushed
// to the disk, then renamed over the target, so that readers see either the old or the new
// content, never a truncated mix. On failure the temporary file is removed, the old file is left
// as it was, and the error text is the system's description of the failure alone.
Expected<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The system's description of an error code as UTF-8 text (on Windows the system message in the
// user's language, converted from UTF-16), without trailing white space.
std::string system_error_text(const std::error_code& error);

}  // namespace varnelo::core
