#include "platform/native_background.h"

namespace varnelo::platform {

// Qt paints a Windows window before it is first shown; there is no black frame to cover.
void set_native_background(QWindow&, QRgb) {}

}  // namespace varnelo::platform
