#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <random>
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

std::filesystem::path temporary_name_for(const std::filesystem::path& target) {
    static std::atomic<unsigned long long> counter{0};
    static const unsigned long long seed = std::random_device{}();
    const std::wstring name = L"." + target.filename().wstring() + L".tmp-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(seed ^ ++counter);
    return target.parent_path() / name;
}

}  // namespace

Expected<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_name_for(path);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return win32_error(GetLastError());
    }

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
    if (failure == 0 && !MoveFileExW(temporary.c_str(), path.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = GetLastError();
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
