#pragma once

// Shared by the per-OS hot-key backends; not for the application.

#include "platform/global_shortcuts.h"

#include <optional>

namespace varnelo::platform::detail {

// Each OS file provides this: its own service when it fits the running platform, else null
// (the caller then falls back to the refusing service).
std::unique_ptr<GlobalShortcutService> create_native_service(
    const GlobalShortcutService::Handler& handler);

enum class KeyRun { Letter, Digit, Function };

struct KeyPlace {
    KeyRun run;
    unsigned offset;  // from A, Digit0 or F1
};

constexpr std::optional<KeyPlace> key_place(Key key) noexcept {
    const auto k = static_cast<unsigned>(key);
    constexpr auto a = static_cast<unsigned>(Key::A);
    constexpr auto digit0 = static_cast<unsigned>(Key::Digit0);
    constexpr auto f1 = static_cast<unsigned>(Key::F1);
    constexpr auto f12 = static_cast<unsigned>(Key::F12);
    if (k >= a && k < digit0) {
        return KeyPlace{KeyRun::Letter, k - a};
    }
    if (k >= digit0 && k < f1) {
        return KeyPlace{KeyRun::Digit, k - digit0};
    }
    if (k >= f1 && k <= f12) {
        return KeyPlace{KeyRun::Function, k - f1};
    }
    return std::nullopt;
}

}  // namespace varnelo::platform::detail
