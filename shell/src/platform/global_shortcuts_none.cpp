#include "platform/global_shortcuts_backend.h"

namespace varnelo::platform::detail {

// No hot-key backend for this system: the refusing service takes over.
std::unique_ptr<GlobalShortcutService> create_native_service(
    const GlobalShortcutService::Handler&) {
    return nullptr;
}

}  // namespace varnelo::platform::detail
