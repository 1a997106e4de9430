/*
 * Sends SIGKILL, which a process can neither catch nor ignore, and reports whether the signal was
 * accepted.
 */
#include <signal.h>
#include <unistd.h>

#include "platform/render_process.h"

namespace varnelo::platform {

bool end_render_process(qint64 pid) {
    // kill() reads 0 and negative ids as process groups, and 1 is init.
    if (pid <= 1 || pid == static_cast<qint64>(getpid())) {
        return false;
    }
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace varnelo::platform
