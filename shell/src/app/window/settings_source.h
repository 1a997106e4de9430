#pragma once

// The shell's settings as their files hold them now: config.json (the saved server and the
// window mode) and the two terminal.json files (the shop administrator's rules). Every rule of
// the shell asks here; nothing else reads those files while the shell runs.

#include <QMutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config_location.h"
#include "core/shell_config.h"
#include "core/terminal_settings.h"

namespace varnelo::app {

// One consistent reading of all the files: a rule that looks at both the saved server and the
// administrator's rules sees them as they were at one moment.
struct Settings {
    core::ShellConfig config;
    core::TerminalSettings terminal;
};

// Reads the files once, and again only when one of them changed: each question compares the
// files' size and time of last change with the reading's, which costs a few system calls and
// no parsing (a file changed within the last second is read again, since its time stamp cannot
// tell two quick changes apart). So an edit, by the operator in the settings window or by an
// administrator in a text editor, applies at the very next question, without a restart and without
// a moment in which one rule sees the new settings and another the old. A file that cannot be used
// is reported once, not once per question, and again only after it was mended and broken anew. Safe
// to ask from any thread.
class SettingsSource {
public:
    using Files = std::function<std::vector<std::filesystem::path>()>;
    using Report = std::function<void(const std::string& line)>;

    // `location` and `terminal_files` are asked on every question: the folders follow the
    // environment, as they did when every rule read the files itself.
    SettingsSource(std::function<core::ConfigLocation()> location, Files terminal_files,
                   Report report);

    std::shared_ptr<const Settings> current() const;

private:
    struct FileMark {
        std::filesystem::path path;
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed{};
        friend bool operator==(const FileMark&, const FileMark&) = default;
    };

    static FileMark mark_of(const std::filesystem::path& path);
    static bool unchanged(const FileMark& now, const FileMark& read);

    std::function<core::ConfigLocation()> location_;
    Files terminal_files_;
    Report report_;
    mutable QMutex mutex_;
    mutable std::vector<FileMark> marks_;
    mutable std::shared_ptr<const Settings> settings_;
    mutable std::vector<std::string> problems_;
};

}  // namespace varnelo::app
