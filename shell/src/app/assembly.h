#pragma once

// Where the rooms of the application meet: the hooks by which the bridge, the operator's
// controls and the POS page join the windows. The program and the in-process tests build the
// shell from the same parts.

#include "app/window/application.h"

namespace varnelo::app {

ShellParts shell_parts();

}  // namespace varnelo::app
