#include "app/window/settings_source.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace varnelo::app {

SettingsSource::SettingsSource(std::function<core::ConfigLocation()> location, Files terminal_files,
                               Report report)
    : location_(std::move(location)),
      terminal_files_(std::move(terminal_files)),
      report_(std::move(report)) {}

SettingsSource::FileMark SettingsSource::mark_of(const std::filesystem::path& path) {
    FileMark mark;
    mark.path = path;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return mark;
    }
    mark.exists = true;
    if (std::filesystem::is_regular_file(status)) {
        mark.size = std::filesystem::file_size(path, error);
    }
    mark.changed = std::filesystem::last_write_time(path, error);
    return mark;
}

bool SettingsSource::unchanged(const FileMark& now, const FileMark& read) {
    // A file system stamps a change with a clock that moves in steps of a few milliseconds: a
    // file written twice within one step, at the same size, looks unchanged. So a file changed
    // within the last second is read again at every question, as a version control system
    // treats a file as changed while its time stamp is too fresh to tell.
    static constexpr std::chrono::seconds kFresh{1};
    return now == read &&
           (!now.exists || std::filesystem::file_time_type::clock::now() - now.changed > kFresh);
}

std::shared_ptr<const Settings> SettingsSource::current() const {
    const core::ConfigLocation location = location_();
    const std::vector<std::filesystem::path> terminal_files = terminal_files_();
    std::vector<FileMark> marks;
    marks.reserve(terminal_files.size() + 1);
    const core::Expected<std::filesystem::path> config_path = core::config_file_path(location);
    marks.push_back(mark_of(config_path.ok() ? config_path.value() : std::filesystem::path()));
    for (const std::filesystem::path& file : terminal_files) {
        marks.push_back(mark_of(file));
    }

    QMutexLocker lock(&mutex_);
    // Only the files that changed are read again.
    const bool config_same =
        settings_ && !marks_.empty() && unchanged(marks.front(), marks_.front());
    const bool terminal_same =
        settings_ && !marks_.empty() &&
        std::equal(marks.begin() + 1, marks.end(), marks_.begin() + 1, marks_.end(), unchanged);
    if (config_same && terminal_same) {
        return settings_;
    }
    auto settings = std::make_shared<Settings>();
    settings->config = config_same ? settings_->config : core::load_config(location);
    if (terminal_same) {
        settings->terminal = settings_->terminal;
    } else {
        // A problem that was there at the last reading too has been reported already.
        std::vector<std::string> problems;
        settings->terminal = core::load_terminal_settings(
            terminal_files, [&problems](const std::string& line) { problems.push_back(line); });
        for (const std::string& line : problems) {
            if (std::find(problems_.begin(), problems_.end(), line) == problems_.end()) {
                report_(line);
            }
        }
        problems_ = std::move(problems);
    }
    // The marks taken before the reading: a change made while it ran is read at the next
    // question rather than taken for what was read.
    marks_ = std::move(marks);
    settings_ = std::move(settings);
    return settings_;
}

}  // namespace varnelo::app
