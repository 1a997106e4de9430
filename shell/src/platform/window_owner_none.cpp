#include "platform/window_owner.h"

namespace varnelo::platform {

// Left to the system elsewhere.
void set_window_owner(QWindow&, const QWindow&) {}

}  // namespace varnelo::platform
