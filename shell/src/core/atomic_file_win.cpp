#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/atomic_file.h"

namespace varnelo::core {

namespace {

Error win32_error(DWORD code) {
    return Error{
        system_error_text(std::error_code(static_cast<int>(code), std::system_category()))};
}

std::string utf8_from_wide(const wchar_t* text, int length) {
    if (length <= 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// Writes, flushes and closes; the first failure's code, or 0.
DWORD finish_file(HANDLE file, std::string_view bytes) {
    DWORD failure = 0;
    while (!bytes.empty() && failure == 0) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            failure = GetLastError();
        } else if (written == 0) {
            failure = ERROR_WRITE_FAULT;
        } else {
            bytes.remove_prefix(written);
        }
    }
    if (failure == 0 && !FlushFileBuffers(file)) {
        failure = GetLastError();
    }
    if (!CloseHandle(file) && failure == 0) {
        failure = GetLastError();
    }
    return failure;
}

// Used only where no temporary file can be made: a crash mid-write can leave a truncated file.
Expected<void> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return win32_error(GetLastError());
    }
    const DWORD failure = finish_file(file, bytes);
    if (failure != 0) {
        return win32_error(failure);
    }
    return {};
}

bool held_by_another_program(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// A virus scanner or indexer opens a freshly written file for a moment; the replace then fails
// with a sharing violation (or "access denied" while a delete is pending). Trying again over
// about half a second outlasts such a look without making a real failure wait long.
DWORD replace_with_retries(const std::filesystem::path& temporary,
                           const std::filesystem::path& target) {
    DWORD failure = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) {
            Sleep(50);
        }
        if (MoveFileExW(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return 0;
        }
        failure = GetLastError();
        if (!held_by_another_program(failure)) {
            break;
        }
    }
    return failure;
}

}  // namespace

namespace detail {

unsigned long long current_process_id() {
    return GetCurrentProcessId();
}

bool process_may_be_running(unsigned long long process_id) {
    if (process_id > 0xFFFFFFFFull) {
        return false;
    }
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process_id));
    if (process == nullptr) {
        // Another user's process answers "access denied"; only an unknown id is gone.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace detail

Expected<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    detail::remove_stale_temporaries(path);

    // As on POSIX: a file that holds these bytes already stays as it is, locked or not.
    if (detail::already_holds(path, bytes)) {
        return {};
    }

    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool target_exists =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // The read-only attribute is an administrator's lock; the replace would go past it, or fail
    // only after the retries.
    if (target_exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return win32_error(ERROR_ACCESS_DENIED);
    }

    std::filesystem::path temporary;
    std::optional<detail::TemporaryInUse> in_use;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = detail::temporary_name_for(path, detail::current_process_id());
        in_use.emplace(temporary);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        // A folder the user may not write, holding a file the user may: only the file can change.
        if (failure == ERROR_ACCESS_DENIED && target_exists) {
            return write_in_place(path, bytes);
        }
        return win32_error(failure);
    }

    DWORD failure = finish_file(file, bytes);
    if (failure == 0) {
        failure = replace_with_retries(temporary, path);
    }
    if (failure != 0) {
        DeleteFileW(temporary.c_str());
        return win32_error(failure);
    }
    return {};
}

std::string system_error_text(const std::error_code& error) {
    std::string text;
    // The C runtime's message is in the ANSI code page; the system's own is asked for in UTF-16
    // so that non-English messages reach the page intact.
    if (error.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(error.value()), 0,
                           reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        if (length > 0 && buffer != nullptr) {
            text = utf8_from_wide(buffer, static_cast<int>(length));
        }
        if (buffer != nullptr) {
            LocalFree(buffer);
        }
    }
    if (text.empty()) {
        text = error.message();
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace varnelo::core
