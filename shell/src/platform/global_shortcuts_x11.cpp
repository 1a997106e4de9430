#include "platform/global_shortcuts_x11.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The generated XKB header names a struct member `explicit`, a C++ keyword; Qt's xcb platform
// includes it the same way.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#ifdef __clang__
#pragma clang diagnostic pop
#endif

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/global_shortcuts_backend.h"

// The grabs live on a connection of their own: the XKB per-client flag set here, the keyboard
// grabs and the events they bring never touch Qt's connection and its key handling.

namespace varnelo::platform {

namespace {

// Shift, Lock, Control, Mod1..Mod5; higher bits of an event's state are pointer buttons and, for
// XKB-aware connections, the keyboard group.
constexpr std::uint16_t key_modifier_bits = 0xff;

// Without detectable auto-repeat a held key is reported as a release immediately followed by a
// press, stamped with the same server time (give or take a millisecond). A person cannot let go
// and press again that fast.
constexpr std::int32_t repeat_pair_slack_ms = 2;

// How long a release waits for the press that would make it half of a repeat pair. The server
// writes both halves together, so this only covers a pair split across two reads; a release
// does nothing in the application, so the delay costs nothing.
constexpr int release_confirmation_ms = 40;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

std::vector<xcb_keysym_t> keysyms_for(Key key) {
    const auto place = detail::key_place(key);
    if (!place) {
        return {};
    }
    switch (place->run) {
        case detail::KeyRun::Letter:
            // Layouts put the lower-case keysym in the first column, but a few only list the
            // upper-case one.
            return {xcb_keysym_t{XK_a + place->offset}, xcb_keysym_t{XK_A + place->offset}};
        case detail::KeyRun::Digit:
            return {xcb_keysym_t{XK_0 + place->offset}};
        case detail::KeyRun::Function:
            return {xcb_keysym_t{XK_F1 + place->offset}};
    }
    return {};
}

std::vector<xcb_keycode_t> keycodes_for(xcb_key_symbols_t* symbols, Key key) {
    std::vector<xcb_keycode_t> keycodes;
    for (const xcb_keysym_t keysym : keysyms_for(key)) {
        const XcbPtr<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols, keysym));
        for (const xcb_keycode_t* k = found.get(); k != nullptr && *k != XCB_NO_SYMBOL; ++k) {
            if (std::find(keycodes.begin(), keycodes.end(), *k) == keycodes.end()) {
                keycodes.push_back(*k);
            }
        }
    }
    return keycodes;
}

struct ModifierMasks {
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    // Locking modifiers that must not change whether a combination matches.
    std::uint16_t locks = XCB_MOD_MASK_LOCK;
};

// Alt, Super, NumLock and ScrollLock sit on whichever of Mod1..Mod5 the keyboard mapping puts
// them; Mod1/Mod4 for Alt/Super are only the usual places, used when the mapping names neither.
ModifierMasks read_modifier_masks(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
    ModifierMasks masks;
    const XcbPtr<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply) {
        return masks;
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per_modifier = reply->keycodes_per_modifier;
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    constexpr int first_mod_index = 3;  // Mod1; below are Shift, Lock and Control
    for (int index = first_mod_index; index < 8; ++index) {
        const auto bit = static_cast<std::uint16_t>(1u << index);
        for (int i = 0; i < per_modifier; ++i) {
            const xcb_keycode_t keycode = keycodes[index * per_modifier + i];
            if (keycode == 0) {
                continue;
            }
            for (int column = 0; column < 4; ++column) {
                switch (xcb_key_symbols_get_keysym(symbols, keycode, column)) {
                    case XK_Num_Lock:
                    case XK_Scroll_Lock:
                        masks.locks |= bit;
                        break;
                    case XK_Alt_L:
                    case XK_Alt_R:
                    case XK_Meta_L:
                    case XK_Meta_R:
                        alt |= bit;
                        break;
                    case XK_Super_L:
                    case XK_Super_R:
                        super |= bit;
                        break;
                    default:
                        break;
                }
            }
        }
    }
    if (alt != 0) {
        masks.alt = alt;
    }
    if (super != 0) {
        masks.super = super;
    }
    return masks;
}

bool enable_detectable_auto_repeat(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (extension == nullptr || !extension->present) {
        return false;
    }
    const XcbPtr<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr));
    if (!use || !use->supported) {
        return false;
    }
    constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const XcbPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr));
    return flags && (flags->supported & flag) != 0 && (flags->value & flag) != 0;
}

// A round trip: every request sent before has been processed by the server when it returns.
void sync(xcb_connection_t* connection) {
    const XcbPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

std::vector<std::uint16_t> lock_variants(std::uint16_t locks) {
    std::vector<std::uint16_t> variants;
    for (std::uint16_t subset = locks;; subset = static_cast<std::uint16_t>((subset - 1) & locks)) {
        variants.push_back(subset);
        if (subset == 0) {
            break;
        }
    }
    return variants;
}

}  // namespace

struct X11ShortcutService::State {
    struct Grab {
        Shortcut shortcut;
        std::uint16_t modifiers = 0;
        std::uint16_t locks = 0;
        std::vector<xcb_keycode_t> keycodes;
        bool held = false;
        xcb_keycode_t held_keycode = 0;
        bool release_pending = false;
        xcb_timestamp_t release_time = 0;
        QTimer release_timer;
    };

    X11ShortcutService* owner = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_key_symbols_t* symbols = nullptr;
    bool detectable = false;
    int suppressed = 0;
    std::vector<std::unique_ptr<Grab>> grabs;
    // Every (keycode, modifier state) taken, lock variants included.
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabs_released_on_close;
    std::unique_ptr<QSocketNotifier> notifier;
    // Expires when the service is destroyed, possibly by the handler it is calling.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    ~State() {
        notifier.reset();
        grabs.clear();
        if (connection == nullptr) {
            return;
        }
        if (!xcb_connection_has_error(connection)) {
            // Closing the connection frees the grabs too, but only once the server notices;
            // a copy of the program started right after must find the keys free.
            for (const auto& grab : grabs_released_on_close) {
                xcb_ungrab_key(connection, grab.first, root, grab.second);
            }
            sync(connection);
        }
        xcb_key_symbols_free(symbols);
        xcb_disconnect(connection);
    }

    void schedule_drain() {
        if (notifier) {
            // Replies waited for may have pulled events into xcb's queue, where the socket
            // notifier no longer sees them.
            QMetaObject::invokeMethod(
                notifier.get(), [this] { drain(); }, Qt::QueuedConnection);
        }
    }

    void drain() {
        if (connection == nullptr) {
            return;
        }
        const std::weak_ptr<int> guard = alive;
        while (true) {
            const XcbPtr<xcb_generic_event_t> event(xcb_poll_for_event(connection));
            if (!event) {
                break;
            }
            handle(*event);
            if (guard.expired()) {
                return;
            }
        }
        if (xcb_connection_has_error(connection) && notifier) {
            // The server went away; a dead socket would keep the notifier firing.
            notifier->setEnabled(false);
        }
    }

    void handle(xcb_generic_event_t& event) {
        switch (event.response_type & 0x7f) {
            case XCB_KEY_PRESS:
                on_press(reinterpret_cast<const xcb_key_press_event_t&>(event));
                break;
            case XCB_KEY_RELEASE:
                on_release(reinterpret_cast<const xcb_key_release_event_t&>(event));
                break;
            case XCB_MAPPING_NOTIFY:
                // Keeps later look-ups current; grabs already taken stay on their keycodes.
                xcb_refresh_keyboard_mapping(symbols,
                                             reinterpret_cast<xcb_mapping_notify_event_t*>(&event));
                break;
            default:
                break;
        }
    }

    // False when the handler destroyed the service.
    bool deliver(const Shortcut& shortcut, ShortcutState state) {
        const std::weak_ptr<int> guard = alive;
        const Shortcut copy = shortcut;
        owner->notify(copy, state);
        return !guard.expired();
    }

    bool finish_release(Grab& grab) {
        grab.held = false;
        grab.release_pending = false;
        grab.release_timer.stop();
        return deliver(grab.shortcut, ShortcutState::Released);
    }

    // The two halves of a repeat pair are adjacent: any other key event proves a pending
    // release real. Indexes, not iterators: the handler may register more shortcuts.
    bool confirm_pending_releases() {
        for (std::size_t i = 0; i < grabs.size(); ++i) {
            if (grabs[i]->release_pending && !finish_release(*grabs[i])) {
                return false;
            }
        }
        return true;
    }

    void on_press(const xcb_key_press_event_t& event) {
        for (const auto& grab : grabs) {
            if (grab->release_pending && grab->held_keycode == event.detail) {
                const auto gap = static_cast<std::int32_t>(event.time - grab->release_time);
                if (gap >= -repeat_pair_slack_ms && gap <= repeat_pair_slack_ms) {
                    grab->release_pending = false;
                    grab->release_timer.stop();
                    ++suppressed;
                    return;
                }
            }
        }
        if (!confirm_pending_releases()) {
            return;
        }
        for (std::size_t i = 0; i < grabs.size(); ++i) {
            Grab& g = *grabs[i];
            if (std::find(g.keycodes.begin(), g.keycodes.end(), event.detail) == g.keycodes.end()) {
                continue;
            }
            if (g.held && g.held_keycode == event.detail) {
                // A repeat as detectable auto-repeat sends it: a press without a release.
                ++suppressed;
                return;
            }
            if ((event.state & key_modifier_bits & ~g.locks) != g.modifiers) {
                continue;
            }
            g.held = true;
            g.held_keycode = event.detail;
            deliver(g.shortcut, ShortcutState::Pressed);
            return;
        }
    }

    void on_release(const xcb_key_release_event_t& event) {
        if (!confirm_pending_releases()) {
            return;
        }
        for (std::size_t i = 0; i < grabs.size(); ++i) {
            Grab& g = *grabs[i];
            if (!g.held || g.held_keycode != event.detail) {
                continue;
            }
            if (detectable) {
                finish_release(g);
                return;
            }
            g.release_pending = true;
            g.release_time = event.time;
            g.release_timer.start();
            return;
        }
    }
};

X11ShortcutService::X11ShortcutService(Handler handler, X11ShortcutOptions options)
    : GlobalShortcutService(std::move(handler)), d_(std::make_unique<State>()) {
    d_->owner = this;
    int screen_number = 0;
    xcb_connection_t* connection =
        xcb_connect(options.display_name.isEmpty() ? nullptr : options.display_name.constData(),
                    &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    d_->connection = connection;
    d_->root = screens.data->root;
    d_->symbols = xcb_key_symbols_alloc(connection);
    if (options.detectable_auto_repeat) {
        d_->detectable = enable_detectable_auto_repeat(connection);
    }
    d_->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection),
                                                     QSocketNotifier::Read);
    State* state = d_.get();
    QObject::connect(d_->notifier.get(), &QSocketNotifier::activated, d_->notifier.get(),
                     [state] { state->drain(); });
}

X11ShortcutService::~X11ShortcutService() = default;

bool X11ShortcutService::connected() const {
    return d_->connection != nullptr && !xcb_connection_has_error(d_->connection);
}

bool X11ShortcutService::detectable_auto_repeat() const {
    return d_->detectable;
}

int X11ShortcutService::suppressed_repeats() const {
    return d_->suppressed;
}

bool X11ShortcutService::reserve(const Shortcut& shortcut) {
    if (!connected()) {
        return false;
    }
    xcb_connection_t* connection = d_->connection;
    const std::vector<xcb_keycode_t> keycodes = keycodes_for(d_->symbols, shortcut.key);
    if (keycodes.empty()) {
        return false;
    }
    const ModifierMasks masks = read_modifier_masks(connection, d_->symbols);
    std::uint16_t modifiers = 0;
    if ((shortcut.modifiers & modifier_bits(Modifier::Alt)) != 0) {
        modifiers |= masks.alt;
    }
    if ((shortcut.modifiers & modifier_bits(Modifier::Ctrl)) != 0) {
        modifiers |= XCB_MOD_MASK_CONTROL;
    }
    if ((shortcut.modifiers & modifier_bits(Modifier::Shift)) != 0) {
        modifiers |= XCB_MOD_MASK_SHIFT;
    }
    if ((shortcut.modifiers & modifier_bits(Modifier::Super)) != 0) {
        modifiers |= masks.super;
    }
    // A grab is taken on an exact modifier state: without a variant for each combination of
    // the lock modifiers the keys would stop working while NumLock or CapsLock is on.
    const auto locks = static_cast<std::uint16_t>(masks.locks & ~modifiers);
    const std::vector<std::uint16_t> variants = lock_variants(locks);

    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> combinations;
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t keycode : keycodes) {
        for (const std::uint16_t variant : variants) {
            const auto state = static_cast<std::uint16_t>(modifiers | variant);
            combinations.emplace_back(keycode, state);
            cookies.push_back(xcb_grab_key_checked(connection, 0, d_->root, state, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool granted = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        // BadAccess: another client holds this combination.
        const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
        if (error) {
            granted = false;
        }
    }
    if (!granted) {
        // All or nothing: a half-taken combination would work with NumLock but not without.
        // Releasing only affects this client's own grabs.
        for (const auto& [keycode, state] : combinations) {
            xcb_ungrab_key(connection, keycode, d_->root, state);
        }
        sync(connection);
        d_->schedule_drain();
        return false;
    }

    auto grab = std::make_unique<State::Grab>();
    grab->shortcut = shortcut;
    grab->modifiers = modifiers;
    grab->locks = locks;
    grab->keycodes = keycodes;
    grab->release_timer.setSingleShot(true);
    grab->release_timer.setInterval(release_confirmation_ms);
    State* state = d_.get();
    State::Grab* g = grab.get();
    QObject::connect(&grab->release_timer, &QTimer::timeout, &grab->release_timer, [state, g] {
        // The press that would cancel this release may already be waiting unread.
        const std::weak_ptr<int> guard = state->alive;
        state->drain();
        if (!guard.expired() && g->release_pending) {
            state->finish_release(*g);
        }
    });
    d_->grabs.push_back(std::move(grab));
    d_->grabs_released_on_close.insert(d_->grabs_released_on_close.end(), combinations.begin(),
                                       combinations.end());
    d_->schedule_drain();
    return true;
}

namespace detail {

std::unique_ptr<GlobalShortcutService> create_native_service(
    const GlobalShortcutService::Handler& handler) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    return std::make_unique<X11ShortcutService>(handler, X11ShortcutOptions{});
}

}  // namespace detail

}  // namespace varnelo::platform
