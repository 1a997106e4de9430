#include "platform/native_background.h"

namespace varnelo::platform {

// Left to the system elsewhere.
void set_native_background(QWindow&, QRgb) {}

}  // namespace varnelo::platform
