#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <utility>
#include <vector>

#include "platform/global_shortcuts_backend.h"

// Windows 7 and later; older SDK headers may lack the name.
#ifndef MOD_NOREPEAT
#define MOD_NOREPEAT 0x4000
#endif

namespace varnelo::platform {

namespace {

// The hot keys belong to the thread that registers them (no window): WM_HOTKEY is posted to its
// queue and reaches Qt's event dispatcher, which hands it to native event filters as
// "windows_generic_MSG" (Qt 6) or "windows_dispatcher_MSG" (older dispatchers).
//
// Windows sends no message when a hot key is let go, so this backend delivers no releases.
// Polling GetAsyncKeyState could fake them, but a release does nothing in the application and a
// timer for nothing is not worth it. MOD_NOREPEAT makes a held combination one WM_HOTKEY.
class WindowsShortcutService final : public GlobalShortcutService,
                                     public QAbstractNativeEventFilter {
public:
    explicit WindowsShortcutService(Handler handler) : GlobalShortcutService(std::move(handler)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~WindowsShortcutService() override {
        for (const HotKey& hot_key : hot_keys_) {
            UnregisterHotKey(nullptr, hot_key.id);
        }
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override {
        if (event_type != "windows_generic_MSG" && event_type != "windows_dispatcher_MSG") {
            return false;
        }
        const auto* msg = static_cast<const MSG*>(message);
        if (msg == nullptr || msg->message != WM_HOTKEY || msg->hwnd != nullptr) {
            return false;
        }
        const auto id = static_cast<int>(msg->wParam);
        for (const HotKey& hot_key : hot_keys_) {
            if (hot_key.id != id) {
                continue;
            }
            if (result != nullptr) {
                *result = 0;
            }
            // The handler may destroy this service: touch nothing after it.
            const Shortcut shortcut = hot_key.shortcut;
            notify(shortcut, ShortcutState::Pressed);
            return true;
        }
        return false;
    }

protected:
    bool reserve(const Shortcut& shortcut) override {
        const auto place = detail::key_place(shortcut.key);
        if (!place) {
            return false;
        }
        UINT virtual_key = 0;
        switch (place->run) {
            case detail::KeyRun::Letter:
                // Letter and digit virtual keys follow the active layout's labels.
                virtual_key = 'A' + place->offset;
                break;
            case detail::KeyRun::Digit:
                virtual_key = '0' + place->offset;
                break;
            case detail::KeyRun::Function:
                virtual_key = VK_F1 + place->offset;
                break;
        }
        UINT modifiers = MOD_NOREPEAT;
        if ((shortcut.modifiers & modifier_bits(Modifier::Alt)) != 0) {
            modifiers |= MOD_ALT;
        }
        if ((shortcut.modifiers & modifier_bits(Modifier::Ctrl)) != 0) {
            modifiers |= MOD_CONTROL;
        }
        if ((shortcut.modifiers & modifier_bits(Modifier::Shift)) != 0) {
            modifiers |= MOD_SHIFT;
        }
        if ((shortcut.modifiers & modifier_bits(Modifier::Super)) != 0) {
            modifiers |= MOD_WIN;
        }
        // Fails with ERROR_HOTKEY_ALREADY_REGISTERED when another program (or another copy of
        // this one) holds the combination.
        if (!RegisterHotKey(nullptr, next_id_, modifiers, virtual_key)) {
            return false;
        }
        hot_keys_.push_back(HotKey{next_id_, shortcut});
        ++next_id_;
        return true;
    }

private:
    struct HotKey {
        int id;
        Shortcut shortcut;
    };

    std::vector<HotKey> hot_keys_;
    int next_id_ = 1;  // applications use 0x0000..0xBFFF
};

}  // namespace

namespace detail {

std::unique_ptr<GlobalShortcutService> create_native_service(
    const GlobalShortcutService::Handler& handler) {
    if (QCoreApplication::instance() == nullptr) {
        return nullptr;
    }
    return std::make_unique<WindowsShortcutService>(handler);
}

}  // namespace detail

}  // namespace varnelo::platform
