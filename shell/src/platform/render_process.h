#pragma once

#include <QtGlobal>

namespace varnelo::platform {

// Ends a web page's render process at once (a page stuck in a script loop that nothing else
// can stop). Never this process itself. False when there was nothing to end.
bool end_render_process(qint64 pid);

}  // namespace varnelo::platform
