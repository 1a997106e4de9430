// clang-format off
#include <windows.h>
// clang-format on

#include "platform/render_process.h"

namespace varnelo::platform {

bool end_render_process(qint64 pid) {
    if (pid <= 0 || static_cast<DWORD>(pid) == GetCurrentProcessId()) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    // Null when the process is already gone or may not be opened.
    if (!process) {
        return false;
    }
    // The 1 becomes the exit code of the ended process.
    const bool ended = TerminateProcess(process, 1) != 0;
    // The handle is ours to close, whether or not the call succeeded.
    CloseHandle(process);
    return ended;
}

}  // namespace varnelo::platform
