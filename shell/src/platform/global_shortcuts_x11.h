#pragma once

// The X11 backend, visible for its tests; the application uses GlobalShortcutService::create.

#include <QByteArray>

#include "platform/global_shortcuts.h"

namespace varnelo::platform {

struct X11ShortcutOptions {
    // Empty: $DISPLAY, as Qt's xcb platform does.
    QByteArray display_name;
    // Tests switch this off to exercise the path for servers without XKB: each held-key repeat
    // then arrives as a release/press pair.
    bool detectable_auto_repeat = true;
};

class X11ShortcutService final : public GlobalShortcutService {
public:
    // Succeeds also when the display cannot be reached; registrations then fail.
    X11ShortcutService(Handler handler, X11ShortcutOptions options);
    ~X11ShortcutService() override;

    bool connected() const;
    // Whether the server agreed to send held keys as repeated presses without releases.
    bool detectable_auto_repeat() const;
    // Key repeats of held combinations swallowed so far.
    int suppressed_repeats() const;

protected:
    bool reserve(const Shortcut& shortcut) override;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace varnelo::platform
