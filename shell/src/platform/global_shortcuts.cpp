#include "platform/global_shortcuts.h"

#include <algorithm>
#include <utility>

#include "platform/global_shortcuts_backend.h"

namespace varnelo::platform {

namespace {

// Where the desktop offers no global grab (Wayland, unknown platforms) registering must fail
// quietly: the caller drops the failure and the actions stay reachable from the menu.
class RefusingShortcutService final : public GlobalShortcutService {
public:
    explicit RefusingShortcutService(Handler handler) : GlobalShortcutService(std::move(handler)) {}

protected:
    bool reserve(const Shortcut&) override { return false; }
};

}  // namespace

GlobalShortcutService::GlobalShortcutService(Handler handler) : handler_(std::move(handler)) {}

GlobalShortcutService::~GlobalShortcutService() = default;

std::unique_ptr<GlobalShortcutService> GlobalShortcutService::create(Handler handler) {
    if (auto native = detail::create_native_service(handler)) {
        return native;
    }
    return create_refusing(std::move(handler));
}

std::unique_ptr<GlobalShortcutService> GlobalShortcutService::create_refusing(Handler handler) {
    return std::make_unique<RefusingShortcutService>(std::move(handler));
}

bool GlobalShortcutService::register_shortcut(const Shortcut& shortcut) {
    if ((shortcut.modifiers & ~all_modifiers) != 0 || !detail::key_place(shortcut.key)) {
        return false;
    }
    // The system would either refuse the second grab or silently replace the first; neither
    // is a second reservation.
    if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) {
        return false;
    }
    if (!reserve(shortcut)) {
        return false;
    }
    registered_.push_back(shortcut);
    return true;
}

void GlobalShortcutService::notify(const Shortcut& shortcut, ShortcutState state) const {
    if (handler_) {
        handler_(shortcut, state);
    }
}

}  // namespace varnelo::platform
