#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <optional>
#include <string>

#include "core/atomic_file.h"

namespace varnelo::core {

namespace {

Error errno_error(int code) {
    return Error{system_error_text(std::error_code(code, std::system_category()))};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes, flushes and closes; the first failure's errno, or 0.
int finish_file(int fd, std::string_view bytes) {
    int failure = 0;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    return failure;
}

// The way the store wrote before it wrote atomically: a crash mid-write can leave a truncated
// file, so it is used only where the atomic way would fail or change the file's owner.
Expected<void> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno_error(errno);
    }
    const int failure = finish_file(fd, bytes);
    if (failure != 0) {
        return errno_error(failure);
    }
    return {};
}

void sync_directory(const std::filesystem::path& target) {
    const auto directory =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace

namespace detail {

unsigned long long current_process_id() {
    return static_cast<unsigned long long>(::getpid());
}

bool process_may_be_running(unsigned long long process_id) {
    if (process_id == 0 || process_id > static_cast<unsigned long long>(INT_MAX)) {
        return false;
    }
    return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno != ESRCH;
}

}  // namespace detail

Expected<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // Replacing a symbolic link would cut it; write through it to the file it names instead.
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) {
            target = resolved;
        }
    }

    detail::remove_stale_temporaries(target);

    // The launcher's connect saves, at every start, the address the till started with, and the
    // geometry is saved at every exit. A file that holds the bytes already stays as it is: no
    // start or exit waits for the disk to flush a file that did not change.
    if (detail::already_holds(target, bytes)) {
        return {};
    }

    struct stat old_status {};
    const bool target_exists = ::stat(target.c_str(), &old_status) == 0;
    if (target_exists && S_ISREG(old_status.st_mode)) {
        // A read-only file in a writable folder is a lock someone set on purpose; the rename
        // would go straight past it.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return errno_error(errno);
        }
    }

    std::filesystem::path temporary;
    std::optional<detail::TemporaryInUse> in_use;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = detail::temporary_name_for(target, detail::current_process_id());
        in_use.emplace(temporary);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int failure = errno;
        // A folder the user may not write, holding a file the user may: only the file can change.
        if ((failure == EACCES || failure == EPERM) && target_exists &&
            S_ISREG(old_status.st_mode)) {
            return write_in_place(target, bytes);
        }
        return errno_error(failure);
    }

    if (target_exists && S_ISREG(old_status.st_mode)) {
        // The new file belongs to whoever saves; the old one may belong to someone else (an
        // administrator's file the cashier's group may edit). Only root can give a file away,
        // so for everyone else the old file is rewritten where it is.
        if ((old_status.st_uid != ::geteuid() || old_status.st_gid != ::getegid()) &&
            ::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return write_in_place(target, bytes);
        }
        // Keep the permissions someone gave the old file (after fchown, which clears set-id bits).
        (void)::fchmod(fd, old_status.st_mode & 07777);
    }

    int failure = finish_file(fd, bytes);
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return errno_error(failure);
    }

    // The rename itself must reach the disk too; failing that only weakens durability.
    sync_directory(target);
    return {};
}

std::string system_error_text(const std::error_code& error) {
    std::string text = error.message();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace varnelo::core
