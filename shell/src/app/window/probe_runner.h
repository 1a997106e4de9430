#pragma once

#include <functional>
#include <string>

#include "core/expected.h"

namespace varnelo::app {

using ProbeDone = std::function<void(const core::Expected<bool>& outcome)>;

// Probes the address (core::probe_server) on a thread of its own that nothing waits for, and
// calls `done` on the main thread with the outcome. Exit does not wait for a probe: when the
// application ends first, the probe runs out on its own and its outcome is dropped.
void run_probe_detached(const std::string& address, ProbeDone done);

// Probes whose thread has not finished yet; an outcome is posted before its probe stops counting.
int running_probes();

}  // namespace varnelo::app
