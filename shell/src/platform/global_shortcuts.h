#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace varnelo::platform {

// A bit set: combine with `|`. Left and right keys are not told apart.
enum class Modifier : unsigned { Alt = 1, Ctrl = 2, Shift = 4, Super = 8 };

inline constexpr unsigned no_modifiers = 0;
inline constexpr unsigned all_modifiers = 15;

constexpr unsigned modifier_bits(Modifier m) noexcept {
    return static_cast<unsigned>(m);
}
constexpr unsigned operator|(Modifier a, Modifier b) noexcept {
    return modifier_bits(a) | modifier_bits(b);
}
constexpr unsigned operator|(unsigned a, Modifier b) noexcept {
    return a | modifier_bits(b);
}

// The main key of a combination, named by what the keyboard layout reports (a layout that puts
// C elsewhere moves the shortcut with it). Each run (letters, digits, function keys) is
// contiguous: backends map a key by its offset from the first member of its run.
// clang-format off
enum class Key : unsigned char {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// clang-format on

struct Shortcut {
    unsigned modifiers;  // Modifier bits
    Key key;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { Pressed, Released };

// The desktop's system-wide hot-key service. Create it on the main thread once the
// QGuiApplication exists; notifications arrive on that thread through its event loop.
//
// The handler gets one Pressed when a registered combination goes down (holding it gives no
// more) and one Released when its main key is let go. Some backends deliver no releases at all.
class GlobalShortcutService {
public:
    using Handler = std::function<void(const Shortcut&, ShortcutState)>;

    // The backend for the running Qt platform: X11 under "xcb", the Windows hot-key service on
    // Windows, otherwise (Wayland has no global grab) one that refuses every registration.
    // Never null, also when the desktop cannot be reached.
    static std::unique_ptr<GlobalShortcutService> create(Handler handler);
    static std::unique_ptr<GlobalShortcutService> create_refusing(Handler handler);

    GlobalShortcutService(const GlobalShortcutService&) = delete;
    GlobalShortcutService& operator=(const GlobalShortcutService&) = delete;
    virtual ~GlobalShortcutService();

    // Reserves the combination for this process until the service is destroyed. False when
    // another client (or another copy of the program) holds it, when the system refuses it,
    // when it is already registered here, or when the combination is not valid.
    bool register_shortcut(const Shortcut& shortcut);

    const std::vector<Shortcut>& registered_shortcuts() const { return registered_; }

protected:
    explicit GlobalShortcutService(Handler handler);

    // Backends take the combination from the system here; `register_shortcut` has already
    // rejected invalid and duplicate combinations.
    virtual bool reserve(const Shortcut& shortcut) = 0;

    void notify(const Shortcut& shortcut, ShortcutState state) const;

private:
    Handler handler_;
    std::vector<Shortcut> registered_;
};

}  // namespace varnelo::platform
