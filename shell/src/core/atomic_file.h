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

// The shell's own files hold a few hundred bytes; one far larger was not written by it and is not
// worth the time and memory of reading it on the UI thread.
inline constexpr std::size_t SMALL_FILE_LIMIT = 1024 * 1024;

// The whole content of a regular file, or no value when it is absent, not a regular file, cannot
// be read or holds more than `limit` bytes (found without reading past the limit).
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t limit = SMALL_FILE_LIMIT);

// Replaces `path` with exactly `bytes`: written to a temporary file in the same directory, flushed
// to the disk, then renamed over the target, so that readers see either the old or the new
// content, never a truncated mix. On failure the temporary file is removed, the old file is left
// as it was, and the error text is the system's description of the failure alone.
//
// A target that already holds exactly `bytes` is left as it is (not even flushed again), and the
// save succeeds, also where the file is locked: nothing would change.
//
// An existing target the caller may not write is left alone (its permission error is the
// answer), since the rename would otherwise replace a file an administrator locked. Where the
// temporary file cannot be made (a read-only folder) or the rename would change who owns the
// file, a writable target is rewritten in place instead. Temporary files that an earlier save
// left behind when its process was killed are removed.
Expected<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The system's description of an error code as UTF-8 text (on Windows the system message in the
// user's language, converted from UTF-16), without trailing white space.
std::string system_error_text(const std::error_code& error);

namespace detail {

// Whether `path` is a regular file whose whole content is `bytes`.
bool already_holds(const std::filesystem::path& path, std::string_view bytes);

// "<dir>/.<name>.tmp-<pid>-<n>": the process id in the name tells a save in progress from the
// leftover of a killed one.
std::filesystem::path temporary_name_for(const std::filesystem::path& target,
                                         unsigned long long process_id);

// The process id of a temporary file name made for `target`, or none for any other name.
std::optional<unsigned long long> temporary_owner(const std::filesystem::path& target,
                                                  const std::filesystem::path& name);

// Deletes the temporary files of `target` whose process is gone. Temporary files of this
// process are left alone only while their save runs.
void remove_stale_temporaries(const std::filesystem::path& target);

// Marks a temporary file of this process as in use until the guard ends.
class TemporaryInUse {
public:
    explicit TemporaryInUse(std::filesystem::path path);
    ~TemporaryInUse();
    TemporaryInUse(const TemporaryInUse&) = delete;
    TemporaryInUse& operator=(const TemporaryInUse&) = delete;

private:
    std::filesystem::path path_;
};

// Per platform.
unsigned long long current_process_id();
// False only when the system says that no such process exists.
bool process_may_be_running(unsigned long long process_id);

}  // namespace detail

}  // namespace varnelo::core
