// System-wide hot keys on a real X server: keystrokes come from xdotool (XTEST) while a window
// of this test has the focus, as they would from a cashier's keyboard while the POS page has it.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QProcess>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/global_shortcuts_x11.h"

using namespace varnelo::platform;

Q_DECLARE_METATYPE(varnelo::platform::Shortcut)

namespace {

const Shortcut f11{no_modifiers, Key::F11};
const Shortcut ctrl_shift_c{Modifier::Ctrl | Modifier::Shift, Key::C};
const Shortcut ctrl_shift_q{Modifier::Ctrl | Modifier::Shift, Key::Q};
// Pressed after the keystrokes under test: one connection's events arrive in order, so once
// the marker has come through, everything the earlier keystrokes caused has come too.
const Shortcut marker{Modifier::Ctrl | Modifier::Shift, Key::F12};
const QString marker_keys = QStringLiteral("ctrl+shift+F12");

QString name_of(const Shortcut& shortcut) {
    QString text;
    if (shortcut.modifiers & modifier_bits(Modifier::Super)) {
        text += QLatin1String("Super+");
    }
    if (shortcut.modifiers & modifier_bits(Modifier::Ctrl)) {
        text += QLatin1String("Ctrl+");
    }
    if (shortcut.modifiers & modifier_bits(Modifier::Alt)) {
        text += QLatin1String("Alt+");
    }
    if (shortcut.modifiers & modifier_bits(Modifier::Shift)) {
        text += QLatin1String("Shift+");
    }
    const auto k = static_cast<int>(shortcut.key);
    if (shortcut.key >= Key::F1) {
        text += QStringLiteral("F%1").arg(k - static_cast<int>(Key::F1) + 1);
    } else if (shortcut.key >= Key::Digit0) {
        text += QChar(u'0' + (k - static_cast<int>(Key::Digit0)));
    } else {
        text += QChar(u'A' + k);
    }
    return text;
}

QString pressed(const Shortcut& s) {
    return name_of(s) + QLatin1String(" pressed");
}
QString released(const Shortcut& s) {
    return name_of(s) + QLatin1String(" released");
}

struct Recorder {
    QStringList events;
    int foreign_thread_calls = 0;

    GlobalShortcutService::Handler handler() {
        return [this](const Shortcut& shortcut, ShortcutState state) {
            if (QThread::currentThread() != qApp->thread()) {
                ++foreign_thread_calls;
            }
            events << (state == ShortcutState::Pressed ? pressed(shortcut) : released(shortcut));
        };
    }
};

// The focused program: records the keys (not the bare modifiers) it is given.
class KeyWindow : public QRasterWindow {
public:
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Control:
            case Qt::Key_Shift:
            case Qt::Key_Alt:
            case Qt::Key_Meta:
            case Qt::Key_Super_L:
            case Qt::Key_Super_R:
            case Qt::Key_NumLock:
            case Qt::Key_CapsLock:
                return;
            default:
                keys << QKeySequence(QKeyCombination(event->modifiers(), Qt::Key(event->key())))
                            .toString();
        }
    }
};

bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

template <typename T>
using XcbPtr = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

class TestGlobalShortcuts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void combination_gives_one_press_and_one_release_data();
    void combination_gives_one_press_and_one_release();
    void other_modifier_sets_reach_the_focused_window_data();
    void other_modifier_sets_reach_the_focused_window();
    void held_key_gives_one_press_data();
    void held_key_gives_one_press();
    void second_copy_cannot_take_the_keys();
    void combination_held_by_another_client_stays_there();
    void duplicate_and_invalid_registrations_fail();
    void refusing_service_refuses_everything();
    void unreachable_display_still_gives_a_service();

private:
    std::uint16_t modifier_state();
    bool toggle_lock(const QString& keysym);
    bool restore_modifier_state(std::uint16_t state, const QString& keysym);
    bool register_all(GlobalShortcutService& service);
    // Presses the marker and waits until its release has arrived.
    bool settle(const Recorder& recorder);
    xcb_keycode_t keycode_of(xcb_keysym_t keysym);
    // Key presses the test's own connection has received so far, as "keycode/state".
    const QStringList& foreign_key_presses();

    std::unique_ptr<KeyWindow> window_;
    xcb_connection_t* x_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    QStringList foreign_presses_;
};

void TestGlobalShortcuts::initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QSKIP("needs an X11 display");
    }
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is needed to type on the test display");
    int screen = 0;
    x_ = xcb_connect(nullptr, &screen);
    QVERIFY(!xcb_connection_has_error(x_));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x_));
    for (int i = 0; i < screen; ++i) {
        xcb_screen_next(&it);
    }
    root_ = it.data->root;

    window_ = std::make_unique<KeyWindow>();
    window_->setTitle(QStringLiteral("focused program"));
    window_->resize(320, 200);
    window_->show();
    window_->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void TestGlobalShortcuts::init() {
    if (!window_->isActive()) {
        window_->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }
    window_->keys.clear();
}

void TestGlobalShortcuts::cleanupTestCase() {
    window_.reset();
    if (x_ != nullptr) {
        xcb_disconnect(x_);
    }
}

std::uint16_t TestGlobalShortcuts::modifier_state() {
    XcbPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(x_, xcb_query_pointer(x_, root_), nullptr), &std::free);
    return reply ? static_cast<std::uint16_t>(reply->mask & 0xff) : 0;
}

bool TestGlobalShortcuts::toggle_lock(const QString& keysym) {
    const std::uint16_t before = modifier_state();
    return xdotool({QStringLiteral("key"), keysym}) &&
           QTest::qWaitFor([&] { return modifier_state() != before; });
}

bool TestGlobalShortcuts::restore_modifier_state(std::uint16_t state, const QString& keysym) {
    if (modifier_state() == state) {
        return true;
    }
    return xdotool({QStringLiteral("key"), keysym}) &&
           QTest::qWaitFor([&] { return modifier_state() == state; });
}

bool TestGlobalShortcuts::register_all(GlobalShortcutService& service) {
    return service.register_shortcut(f11) && service.register_shortcut(ctrl_shift_c) &&
           service.register_shortcut(ctrl_shift_q) && service.register_shortcut(marker);
}

bool TestGlobalShortcuts::settle(const Recorder& recorder) {
    return xdotool({QStringLiteral("key"), marker_keys}) &&
           QTest::qWaitFor([&] { return recorder.events.contains(released(marker)); });
}

xcb_keycode_t TestGlobalShortcuts::keycode_of(xcb_keysym_t keysym) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(x_);
    XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
    const xcb_keycode_t keycode = codes ? codes.get()[0] : 0;
    xcb_key_symbols_free(symbols);
    return keycode;
}

const QStringList& TestGlobalShortcuts::foreign_key_presses() {
    QStringList& presses = foreign_presses_;
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(x_), &std::free}) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            presses << QStringLiteral("%1/%2").arg(key->detail).arg(key->state & 0xff);
        }
    }
    return presses;
}

void TestGlobalShortcuts::combination_gives_one_press_and_one_release_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<Shortcut>("shortcut");
    QTest::addColumn<QString>("lock");

    const struct {
        const char* keys;
        Shortcut shortcut;
    } combinations[] = {
        {"F11", f11},
        {"ctrl+shift+c", ctrl_shift_c},
        {"ctrl+shift+q", ctrl_shift_q},
    };
    for (const auto& c : combinations) {
        for (const char* lock : {"", "Num_Lock", "Caps_Lock"}) {
            QTest::addRow("%s%s%s", c.keys, *lock ? " with " : "", lock)
                << QString::fromLatin1(c.keys) << c.shortcut << QString::fromLatin1(lock);
        }
    }
    // Alt and Super are found through the modifier mapping, digits through the keyboard map.
    QTest::newRow("super+alt+5") << QStringLiteral("super+alt+5")
                                 << Shortcut{Modifier::Super | Modifier::Alt, Key::Digit5}
                                 << QString();
}

void TestGlobalShortcuts::combination_gives_one_press_and_one_release() {
    QFETCH(QString, keys);
    QFETCH(Shortcut, shortcut);
    QFETCH(QString, lock);

    Recorder recorder;
    auto service = GlobalShortcutService::create(recorder.handler());
    QVERIFY(register_all(*service));
    if (!(shortcut == f11 || shortcut == ctrl_shift_c || shortcut == ctrl_shift_q)) {
        QVERIFY(service->register_shortcut(shortcut));
    }

    const std::uint16_t unlocked = modifier_state();
    auto restore = qScopeGuard([&] {
        if (!lock.isEmpty()) {
            restore_modifier_state(unlocked, lock);
        }
    });
    if (!lock.isEmpty()) {
        QVERIFY(toggle_lock(lock));
        window_->keys.clear();
    }

    QVERIFY(xdotool({QStringLiteral("key"), keys}));
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events, QStringList({pressed(shortcut), released(shortcut), pressed(marker),
                                           released(marker)}));
    QCOMPARE(recorder.foreign_thread_calls, 0);
    // The combination belongs to this service alone: the focused program never sees it.
    QCOMPARE(window_->keys, QStringList());
}

void TestGlobalShortcuts::other_modifier_sets_reach_the_focused_window_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("seen");

    QTest::newRow("ctrl+shift+alt+c")
        << QStringLiteral("ctrl+shift+alt+c")
        << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_C).toString();
    QTest::newRow("ctrl+c") << QStringLiteral("ctrl+c")
                            << QKeySequence(Qt::CTRL | Qt::Key_C).toString();
    QTest::newRow("shift+F11") << QStringLiteral("shift+F11")
                               << QKeySequence(Qt::SHIFT | Qt::Key_F11).toString();
    QTest::newRow("alt+q") << QStringLiteral("alt+q")
                           << QKeySequence(Qt::ALT | Qt::Key_Q).toString();
}

void TestGlobalShortcuts::other_modifier_sets_reach_the_focused_window() {
    QFETCH(QString, keys);
    QFETCH(QString, seen);

    Recorder recorder;
    auto service = GlobalShortcutService::create(recorder.handler());
    QVERIFY(register_all(*service));

    QVERIFY(xdotool({QStringLiteral("key"), keys}));
    QTRY_COMPARE(window_->keys, QStringList{seen});
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events, QStringList({pressed(marker), released(marker)}));
}

void TestGlobalShortcuts::held_key_gives_one_press_data() {
    QTest::addColumn<bool>("detectable");
    QTest::newRow("repeats as presses (XKB detectable auto-repeat)") << true;
    QTest::newRow("repeats as release/press pairs") << false;
}

void TestGlobalShortcuts::held_key_gives_one_press() {
    QFETCH(bool, detectable);

    Recorder recorder;
    X11ShortcutService service(recorder.handler(), X11ShortcutOptions{{}, detectable});
    QCOMPARE(service.detectable_auto_repeat(), detectable);
    QVERIFY(register_all(service));

    auto let_go = qScopeGuard([] { xdotool({QStringLiteral("keyup"), QStringLiteral("F11")}); });
    QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("F11")}));
    // Held past the server's repeat delay until several repeats have come and gone.
    QTRY_VERIFY_WITH_TIMEOUT(service.suppressed_repeats() >= 5, 10000);
    QCOMPARE(recorder.events, QStringList{pressed(f11)});

    QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("F11")}));
    let_go.dismiss();
    QTRY_COMPARE(recorder.events, QStringList({pressed(f11), released(f11)}));
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events,
             QStringList({pressed(f11), released(f11), pressed(marker), released(marker)}));
    QCOMPARE(window_->keys, QStringList());

    // A second press after the real release counts again.
    recorder.events.clear();
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F11")}));
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events,
             QStringList({pressed(f11), released(f11), pressed(marker), released(marker)}));
}

void TestGlobalShortcuts::second_copy_cannot_take_the_keys() {
    Recorder first_recorder;
    auto first = GlobalShortcutService::create(first_recorder.handler());
    QVERIFY(register_all(*first));

    Recorder second_recorder;
    auto second = GlobalShortcutService::create(second_recorder.handler());
    QVERIFY(!second->register_shortcut(f11));
    QVERIFY(!second->register_shortcut(ctrl_shift_c));
    QVERIFY(!second->register_shortcut(ctrl_shift_q));
    QCOMPARE(second->registered_shortcuts().size(), std::size_t{0});

    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+c")}));
    QVERIFY(settle(first_recorder));
    QCOMPARE(first_recorder.events, QStringList({pressed(ctrl_shift_c), released(ctrl_shift_c),
                                                 pressed(marker), released(marker)}));

    // The failed copy going away takes nothing from the first.
    second.reset();
    first_recorder.events.clear();
    for (const QString& keys : {QStringLiteral("F11"), QStringLiteral("ctrl+shift+q")}) {
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
    }
    QVERIFY(settle(first_recorder));
    QCOMPARE(first_recorder.events,
             QStringList({pressed(f11), released(f11), pressed(ctrl_shift_q),
                          released(ctrl_shift_q), pressed(marker), released(marker)}));
    QCOMPARE(second_recorder.events, QStringList());
    QCOMPARE(window_->keys, QStringList());

    // When the first copy ends, the keys are free at once for the next one.
    first.reset();
    Recorder third_recorder;
    auto third = GlobalShortcutService::create(third_recorder.handler());
    QVERIFY(register_all(*third));
}

void TestGlobalShortcuts::combination_held_by_another_client_stays_there() {
    // Another program holds plain Ctrl+Shift+C (no lock variants).
    const xcb_keycode_t c = keycode_of('c');
    QVERIFY(c != 0);
    const auto held = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    XcbPtr<xcb_generic_error_t> error(
        xcb_request_check(x_, xcb_grab_key_checked(x_, 0, root_, held, c, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC)),
        &std::free);
    QVERIFY(!error);
    auto release_foreign = qScopeGuard([&] {
        xcb_ungrab_key(x_, c, root_, held);
        xcb_flush(x_);
    });
    foreign_key_presses();
    foreign_presses_.clear();

    Recorder recorder;
    auto service = GlobalShortcutService::create(recorder.handler());
    QVERIFY(service->register_shortcut(f11));
    QVERIFY(!service->register_shortcut(ctrl_shift_c));
    QVERIFY(service->register_shortcut(ctrl_shift_q));
    QVERIFY(service->register_shortcut(marker));

    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+c")}));
    QTRY_COMPARE(foreign_key_presses(), QStringList{QStringLiteral("%1/%2").arg(c).arg(held)});
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F11")}));
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events,
             QStringList({pressed(f11), released(f11), pressed(marker), released(marker)}));

    // The failed registration kept none of its lock variants: with NumLock on, the other
    // program's grab does not apply and the keys go to the focused program as usual.
    const std::uint16_t unlocked = modifier_state();
    auto restore =
        qScopeGuard([&] { restore_modifier_state(unlocked, QStringLiteral("Num_Lock")); });
    QVERIFY(toggle_lock(QStringLiteral("Num_Lock")));
    window_->keys.clear();
    recorder.events.clear();
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+c")}));
    QTRY_COMPARE(window_->keys,
                 QStringList{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C).toString()});
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events, QStringList({pressed(marker), released(marker)}));
}

void TestGlobalShortcuts::duplicate_and_invalid_registrations_fail() {
    Recorder recorder;
    auto service = GlobalShortcutService::create(recorder.handler());
    QVERIFY(service->register_shortcut(f11));
    QVERIFY(!service->register_shortcut(f11));
    QVERIFY(!service->register_shortcut(Shortcut{all_modifiers + 1, Key::C}));
    QVERIFY(!service->register_shortcut(Shortcut{no_modifiers, static_cast<Key>(200)}));
    QVERIFY(service->register_shortcut(marker));
    QCOMPARE(service->registered_shortcuts(), (std::vector<Shortcut>{f11, marker}));

    // The duplicate attempt left the first registration intact.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F11")}));
    QVERIFY(settle(recorder));
    QCOMPARE(recorder.events,
             QStringList({pressed(f11), released(f11), pressed(marker), released(marker)}));
}

void TestGlobalShortcuts::refusing_service_refuses_everything() {
    Recorder recorder;
    auto service = GlobalShortcutService::create_refusing(recorder.handler());
    QVERIFY(!service->register_shortcut(f11));
    QVERIFY(!service->register_shortcut(ctrl_shift_c));
    QVERIFY(!service->register_shortcut(ctrl_shift_q));
    QVERIFY(service->registered_shortcuts().empty());

    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F11")}));
    QTRY_COMPARE(window_->keys, QStringList{QKeySequence(Qt::Key_F11).toString()});
    QCOMPARE(recorder.events, QStringList());
}

void TestGlobalShortcuts::unreachable_display_still_gives_a_service() {
    Recorder recorder;
    // No server listens on this display number.
    X11ShortcutService service(recorder.handler(), X11ShortcutOptions{":1987", true});
    QVERIFY(!service.connected());
    QVERIFY(!service.detectable_auto_repeat());
    QVERIFY(!service.register_shortcut(f11));
    QVERIFY(service.registered_shortcuts().empty());
}

QTEST_MAIN(TestGlobalShortcuts)
#include "test_global_shortcuts.moc"
