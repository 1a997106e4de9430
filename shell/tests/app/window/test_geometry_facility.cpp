// The geometry facility with real top-level widgets under the test display and its window
// manager, and a real file in a temporary directory.

#include <QtTest>
#include <QtWidgets>

#include <filesystem>
#include <fstream>
#include <memory>

#include "../core/geometry_test_support.h"
#include "app/window/geometry_facility.h"
#include "core/window_geometry.h"

using namespace varnelo;
using core::GeometryTable;
using core::MonitorRect;
using core::WindowGeometry;
using varnelo::test::describe_placement;
using varnelo::test::geometry;
namespace fs = std::filesystem;

using Monitors = std::vector<MonitorRect>;
// Lets the struct travel as a QtTest data column: physical_conversion_data() streams it in and
// QFETCH takes it out again.
Q_DECLARE_METATYPE(app::ScreenScale)

namespace {

// Also the name of the directory below the configuration directory: the blocked case further down
// puts a plain file of this name where that directory would go.
constexpr const char* IDENTIFIER = "com.example.geometry-test";

// The display under test has one screen at ratio 1 unless run elsewhere: convert anyway, so
// that what is compared is what the facility stores.
// The native window's view: QWidget caches its frame margins until its next move or resize.
QRect frame(const QWidget& w) {
    // There is no window handle until the native window exists, so a widget that has not been
    // shown yet is measured through QWidget instead.
    return w.windowHandle() ? w.windowHandle()->frameGeometry() : w.frameGeometry();
}

// The frame's top left corner decides which screen's scale applies. A corner that lies on no
// screen, as can happen with a window partly off the display, comes back unconverted.
QPoint physical_frame_position(const QWidget& w) {
    const QPoint logical = frame(w).topLeft();
    const QScreen* screen = QGuiApplication::screenAt(logical);
    return screen ? app::logical_to_physical(logical, app::screen_scale(*screen)) : logical;
}

// The size excludes the window manager's frame, unlike the position above, which includes it. Only
// the ratio matters for a size, so no screen origin is involved.
QSize physical_inner_size(const QWidget& w) {
    return app::logical_to_physical(w.size(), w.screen()->devicePixelRatio());
}

// One test's private configuration directory, deleted with the object. The facilities below hold
// lambdas that refer to it, so it must be declared before them and outlive them.
struct Setup {
    QTemporaryDir dir;
    core::ConfigLocation location() const {
        return core::ConfigLocation{fs::path(dir.path().toStdString()), IDENTIFIER};
    }
    // location() always supplies a directory, so the optional path is dereferenced without a
    // check.
    fs::path file() const { return *core::geometry_file_path(location()); }
    // QVERIFY returns from this helper only. After a failed save the test is marked as failed, but
    // the calling test function still runs on.
    void write(const GeometryTable& table) const {
        QVERIFY(core::save_geometry(location(), table));
    }
};

// A window as the shell makes one: sized, centred, perhaps maximized, then announced, then shown.
std::unique_ptr<QWidget> make_window(const QString& title, bool maximized) {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle(title);
    // Size and place are set before the maximized state, so they remain the window's normal
    // geometry. The first-run test relies on this when it expects 800 by 600 for a window created
    // maximized.
    w->resize(800, 600);
    w->move(60, 40);
    if (maximized) {
        // Adds the flag and keeps the other states. The window is still hidden, so the state takes
        // effect only when it is shown.
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
    }
    return w;
}

// Reads the state at the moment of showing, not as make_window() set it, so a change made in
// between by window_created() decides how the window appears.
void show_as_created(QWidget& w) {
    if (w.windowState().testFlag(Qt::WindowMaximized)) {
        w.showMaximized();
    } else {
        w.show();
    }
}

// Hands the window to the facility, shows it as the shell does, and waits until it is exposed
// and the restore is over; false when either does not come in time.
[[nodiscard]] bool show_tracked(app::GeometryFacility& facility, QWidget* w, const QString& label) {
    // The facility must learn of the window before it is shown, since the saved state has to be in
    // place when show_as_created() picks how to show it.
    facility.window_created(w, label);
    show_as_created(*w);
    // Two separate waits, each with QtTest's default time limit. If the window is never exposed,
    // the second is not started. Callers compare the table and the window straight afterwards,
    // which is only meaningful once no restore is pending.
    return QTest::qWaitForWindowExposed(w) &&
           QTest::qWaitFor([&] { return !facility.restore_under_way(); });
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for its namesake. Each test builds its own Setup, facility and windows,
// so no state passes from one test to another.
class TestGeometryFacility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void physical_conversion_data();
    void physical_conversion();
    void size_conversion_data();
    void size_conversion();
    void screens_as_monitors();
    void first_run_records_the_window_as_created();
    void restores_saved_entry_data();
    void restores_saved_entry();
    void maximized_entry_restores_maximized_and_returns_to_earlier_place_data();
    void maximized_entry_restores_maximized_and_returns_to_earlier_place();
    void moves_and_resizes_are_recorded();
    void close_request_records_and_reopened_window_returns();
    void run_ended_writes_the_table();
    void full_screen_window_is_saved_as_the_screen_rectangle();
    void run_ended_without_config_dir_writes_nothing();
    void unreadable_file_gives_empty_table_and_is_replaced_at_end();
};

void TestGeometryFacility::initTestCase() {
    // Skipping here skips every test in the class, the pure conversions included. The rest depends
    // on a window manager that really moves, maximizes and frames windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QSKIP("needs an X display with a window manager");
    }
}

// A ScreenScale is given as logical origin, physical origin and ratio. The offset from the logical
// origin is scaled and added to the physical one: for the screen to the right, 2020 - 1920 = 100,
// times 1.5 is 150, plus 1920 gives 2070.
void TestGeometryFacility::physical_conversion_data() {
    QTest::addColumn<QPoint>("logical");
    QTest::addColumn<app::ScreenScale>("screen");
    QTest::addColumn<QPoint>("physical");

    QTest::newRow("ratio 1 at the origin")
        << QPoint(100, 50) << app::ScreenScale{{0, 0}, {0, 0}, 1.0} << QPoint(100, 50);
    QTest::newRow("ratio 2 at the origin")
        << QPoint(100, 50) << app::ScreenScale{{0, 0}, {0, 0}, 2.0} << QPoint(200, 100);
    QTest::newRow("ratio 1.5, screen to the right")
        << QPoint(2020, 100) << app::ScreenScale{{1920, 0}, {1920, 0}, 1.5} << QPoint(2070, 150);
    // Negative origins follow the same rule: -1180 lies 100 to the right of -1280, which becomes
    // 125, and -1280 + 125 is -1155.
    QTest::newRow("ratio 1.25, screen up and to the left")
        << QPoint(-1180, -100) << app::ScreenScale{{-1280, -200}, {-1280, -200}, 1.25}
        << QPoint(-1155, -75);
    // Tells the two origins apart: 1380 - 1280 = 100, doubled and added to 2560, gives 2760.
    // Swapping them would give a different result.
    QTest::newRow("origins that differ")
        << QPoint(1380, 10) << app::ScreenScale{{1280, 0}, {2560, 0}, 2.0} << QPoint(2760, 20);
    // A frame may start left of its screen, so the offset can be negative and must scale like any
    // other.
    QTest::newRow("point left of its screen")
        << QPoint(-8, 30) << app::ScreenScale{{0, 0}, {0, 0}, 2.0} << QPoint(-16, 60);
    QTest::newRow("ratio 1.75, at the screen's origin")
        << QPoint(1920, 0) << app::ScreenScale{{1920, 0}, {1920, 0}, 1.75} << QPoint(1920, 0);
}

void TestGeometryFacility::physical_conversion() {
    QFETCH(QPoint, logical);
    QFETCH(app::ScreenScale, screen);
    QFETCH(QPoint, physical);

    // The rows are chosen so that every scaled offset is a whole number. Rounding therefore plays
    // no part, and the way back must give exactly the starting point.
    QCOMPARE(app::logical_to_physical(logical, screen), physical);
    QCOMPARE(app::physical_to_logical(physical, screen), logical);
}

// The way back has a column of its own because rounding need not be reversible in general,
// although in these rows it returns to the start.
void TestGeometryFacility::size_conversion_data() {
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("physical");
    QTest::addColumn<QSize>("back");

    QTest::newRow("ratio 1") << QSize(800, 600) << 1.0 << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("ratio 1.25") << QSize(800, 600) << 1.25 << QSize(1000, 750) << QSize(800, 600);
    // 801 * 1.5 = 1201.5 is stored as 1202, and 601 * 1.5 = 901.5 as 902. Back again, 1202 / 1.5
    // is about 801.3 and 902 / 1.5 about 601.3, which round to 801 and 601.
    QTest::newRow("ratio 1.5, halves round up")
        << QSize(801, 601) << 1.5 << QSize(1202, 902) << QSize(801, 601);
    QTest::newRow("ratio 2") << QSize(960, 540) << 2.0 << QSize(1920, 1080) << QSize(960, 540);
    QTest::newRow("empty") << QSize(0, 0) << 1.5 << QSize(0, 0) << QSize(0, 0);
}

void TestGeometryFacility::size_conversion() {
    QFETCH(QSize, logical);
    QFETCH(qreal, ratio);
    QFETCH(QSize, physical);
    QFETCH(QSize, back);

    QCOMPARE(app::logical_to_physical(logical, ratio), physical);
    QCOMPARE(app::physical_to_logical(physical, ratio), back);
}

void TestGeometryFacility::screens_as_monitors() {
    const Monitors monitors = app::monitors_from_screens();
    QCOMPARE(monitors.size(), std::size_t(QGuiApplication::screens().size()));
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize size =
        app::logical_to_physical(primary->geometry().size(), primary->devicePixelRatio());
    // The origin is taken from Qt as it stands and only the size is multiplied by the ratio.
    const MonitorRect expected{primary->geometry().x(), primary->geometry().y(),
                               std::uint32_t(size.width()), std::uint32_t(size.height())};
    // Searches the whole list, so the order in which the monitors come is not fixed by this test.
    QVERIFY(std::find(monitors.begin(), monitors.end(), expected) != monitors.end());
}

void TestGeometryFacility::first_run_records_the_window_as_created() {
    Setup setup;
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();
    QVERIFY(facility.table().empty());
    // Loading without a saved file must not create the directory either; that is left to the write
    // at the end of the run.
    QVERIFY(!fs::exists(setup.file().parent_path()));

    auto w = make_window("first run", true);
    // Measured before the facility sees the window, so the comparison below also shows that
    // window_created() recorded the place as it found it.
    const QPoint place = physical_frame_position(*w);
    facility.window_created(w.get(), "main");
    // With no entry for the label there is nothing to restore, and the window is entered in the
    // table at once, before it is shown, with 0, 0 as its earlier place.
    QVERIFY(!facility.restore_under_way());
    QCOMPARE(describe_placement(facility.table().at("main")),
             describe_placement(geometry(800, 600, place.x(), place.y(), 0, 0, true)));

    show_as_created(*w);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Being exposed does not mean that the window manager has already maximized the window, so
    // wait until it is wider than the 800 it was created with before ending the run.
    QTRY_VERIFY(frame(*w).width() > 800);
    facility.run_ended();

    const GeometryTable saved = core::load_geometry(setup.location());
    QCOMPARE(saved.size(), std::size_t{1});
    QVERIFY(saved.at("main").maximized);
}

void TestGeometryFacility::restores_saved_entry_data() {
    QTest::addColumn<bool>("created_maximized");
    QTest::addColumn<bool>("native_window_first");
    QTest::addColumn<WindowGeometry>("saved");
    // Replaces the screens' list when set: the saved place then lies on no monitor.
    QTest::addColumn<bool>("monitor_unplugged");

    // The earlier place 11, 22 differs from the place 300, 200, so a restore that used the wrong
    // pair would be noticed.
    const WindowGeometry normal = geometry(640, 480, 300, 200, 11, 22);
    QTest::newRow("created maximized, saved normal") << true << false << normal << false;
    QTest::newRow("created normal") << false << false << normal << false;
    QTest::newRow("native window made before the restore") << false << true << normal << false;
    QTest::newRow("saved place on an unplugged monitor") << false << false << normal << true;
    QTest::newRow("maximized on an unplugged monitor")
        << false << false << geometry(700, 500, 2000, 0, 2100, 100, true) << true;
}

void TestGeometryFacility::restores_saved_entry() {
    QFETCH(bool, created_maximized);
    QFETCH(bool, native_window_first);
    QFETCH(WindowGeometry, saved);
    QFETCH(bool, monitor_unplugged);

    Setup setup;
    setup.write({{"main", saved}});
    // Left empty unless the row asks for a replacement, in which case the facility works with the
    // real screens.
    app::GeometryFacility::MonitorSource monitors;
    if (monitor_unplugged) {
        // This only monitor covers -5000 to -4900 on both axes, so none of the saved places in the
        // rows touches it.
        monitors = [] { return Monitors{{-5000, -5000, 100, 100}}; };
    }
    app::GeometryFacility facility([&] { return setup.location(); }, monitors);
    facility.load();

    auto w = make_window("restore", created_maximized);
    if (native_window_first) {
        // Asking for the window id forces the native window into being, so the restore has to act
        // on an existing one and not just on attributes applied at creation.
        w->winId();
    }
    QVERIFY(show_tracked(facility, w.get(), "main"));

    QCOMPARE(w->isMaximized(), saved.maximized);
    // A maximized window has the size the window manager gives it, so the saved size can be
    // checked only for a normal one. It holds on an unplugged monitor too: only the place is
    // dropped, not the size.
    if (!saved.maximized) {
        QCOMPARE(physical_inner_size(*w), QSize(saved.width, saved.height));
    }
    if (monitor_unplugged) {
        // Where the window lands instead is not fixed; it must merely be neither the saved place
        // nor the earlier one.
        QVERIFY(physical_frame_position(*w) != QPoint(saved.x, saved.y));
        QVERIFY(physical_frame_position(*w) != QPoint(saved.prev_x, saved.prev_y));
    } else {
        QCOMPARE(physical_frame_position(*w), QPoint(saved.x, saved.y));
    }
    // Nothing the restore caused has reached the table.
    QCOMPARE(describe_placement(facility.table().at("main")), describe_placement(saved));
}

void TestGeometryFacility::maximized_entry_restores_maximized_and_returns_to_earlier_place_data() {
    QTest::addColumn<bool>("created_maximized");
    QTest::addColumn<bool>("native_window_first");
    QTest::newRow("created normal") << false << false;
    QTest::newRow("created maximized") << true << false;
    QTest::newRow("native window made before the restore") << false << true;
}

void TestGeometryFacility::maximized_entry_restores_maximized_and_returns_to_earlier_place() {
    QFETCH(bool, created_maximized);
    QFETCH(bool, native_window_first);
    Setup setup;
    // x and y are not where this window manager puts a maximized window, so a recorded report
    // of the maximize would show in the table.
    const WindowGeometry saved = geometry(700, 500, 5, 5, 250, 150, true);
    setup.write({{"main", saved}});
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();

    auto w = make_window("maximized", created_maximized);
    if (native_window_first) {
        // Creates the native window early, as in the test above, this time ahead of a maximized
        // restore.
        w->winId();
    }
    QVERIFY(show_tracked(facility, w.get(), "main"));
    QVERIFY(w->isMaximized());
    const QRect available = w->screen()->availableGeometry();
    // The window manager maximizes in its own time, so the frame is polled until it fills the area
    // left free by panels. The table is compared only after that, when a wrongly recorded report
    // would have had its chance to arrive.
    QTRY_COMPARE(frame(*w), available);
    QCOMPARE(describe_placement(facility.table().at("main")), describe_placement(saved));

    // Leaving the maximized state brings back the saved size and place.
    w->showNormal();
    // The size comes from the saved width and height, but the place comes from the earlier pair
    // 250, 150, since x and y describe the maximized window.
    QTRY_COMPARE(physical_inner_size(*w), QSize(700, 500));
    QTRY_COMPARE(physical_frame_position(*w), QPoint(250, 150));
    // The window may be in place before its move has reached the table, hence the polling. Once x
    // is there, y and the width are compared directly.
    QTRY_COMPARE(facility.table().at("main").x, 250);
    QCOMPARE(facility.table().at("main").y, 150);
    QCOMPARE(facility.table().at("main").width, 700u);
}

void TestGeometryFacility::moves_and_resizes_are_recorded() {
    Setup setup;
    setup.write({{"main", geometry(640, 480, 300, 200)}});
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();
    auto w = make_window("tracking", false);
    QVERIFY(show_tracked(facility, w.get(), "main"));

    // Compared with what the window system reports, which may differ from the request by
    // a border's width.
    auto recorded = [&] { return describe_placement(facility.table().at("main")); };
    // A move is only a request to the window manager. The place it settles on is read back below
    // and used as the expected value.
    w->move(420, 310);
    QTRY_VERIFY((physical_frame_position(*w) - QPoint(420, 310)).manhattanLength() <= 2);
    QPoint place = physical_frame_position(*w);
    // The place before the move, 300, 200, becomes the earlier place in the entry.
    QTRY_COMPARE(recorded(),
                 describe_placement(geometry(640, 480, place.x(), place.y(), 300, 200)));

    w->resize(500, 400);
    QTRY_COMPARE(physical_inner_size(*w), QSize(500, 400));
    // Read again, because the resize may have shifted the frame.
    place = physical_frame_position(*w);
    // A resize changes the recorded size only; the earlier place stays 300, 200 from the move
    // before it.
    QTRY_COMPARE(recorded(),
                 describe_placement(geometry(500, 400, place.x(), place.y(), 300, 200)));

    // Maximizing: the move is recorded and keeps the earlier place; the new size is not.
    w->showMaximized();
    QTRY_COMPARE(frame(*w), w->screen()->availableGeometry());
    const QPoint top_left = physical_frame_position(*w);
    // The entry now mixes two states on purpose: the size 500 by 400 and the earlier pair from the
    // normal window, near 420, 310, with x and y from the maximized one. That is what a later
    // return to normal needs.
    QTRY_COMPARE(recorded(), describe_placement(geometry(500, 400, top_left.x(), top_left.y(),
                                                         place.x(), place.y())));

    // Back to normal, then minimized: neither moves nor resizes count.
    w->showNormal();
    QTRY_VERIFY(!w->isMaximized());
    QTRY_COMPARE(physical_inner_size(*w), QSize(500, 400));
    // Waits until the table has caught up with leaving the maximized state. Otherwise a late
    // report could change the entry after the snapshot below and be mistaken for an effect of
    // minimizing.
    QTRY_COMPARE(facility.table().at("main").x, physical_frame_position(*w).x());
    w->showMinimized();
    QTRY_VERIFY(w->isMinimized());
    const QString before = describe_placement(facility.table().at("main"));
    w->move(10, 10);
    w->resize(300, 300);
    QCOMPARE(describe_placement(facility.table().at("main")), before);
}

void TestGeometryFacility::close_request_records_and_reopened_window_returns() {
    Setup setup;
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();

    auto w = make_window("settings", false);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // With delete-on-close the widget destroys itself, so the unique_ptr must give up ownership or
    // it would be deleted twice. The QPointer turns null when that happens.
    QPointer<QWidget> first = w.release();
    QVERIFY(show_tracked(facility, first, "settings"));

    first->move(500, 260);
    first->resize(420, 330);
    QTRY_COMPARE(physical_frame_position(*first), QPoint(500, 260));
    QTRY_COMPARE(physical_inner_size(*first), QSize(420, 330));
    QVERIFY(first->close());
    // The deletion is deferred to the event loop, so it has to be waited for. The entry is read
    // only afterwards, which shows that it outlives its window.
    QTRY_VERIFY(first.isNull());
    const WindowGeometry closed = facility.table().at("settings");
    // The earlier place is copied from the entry itself, so this comparison checks only the size
    // and the place at closing.
    QCOMPARE(describe_placement(closed),
             describe_placement(geometry(420, 330, 500, 260, closed.prev_x, closed.prev_y)));

    // Opened again in the same run: back where it was closed.
    auto again = make_window("settings again", false);
    // A different widget with a different title, but the same label: the label alone ties a window
    // to its entry.
    QVERIFY(show_tracked(facility, again.get(), "settings"));
    QCOMPARE(physical_frame_position(*again), QPoint(500, 260));
    QCOMPARE(physical_inner_size(*again), QSize(420, 330));
    QCOMPARE(describe_placement(facility.table().at("settings")), describe_placement(closed));
}

void TestGeometryFacility::run_ended_writes_the_table() {
    Setup setup;
    // An entry for a window that this run never opens stays as it was.
    setup.write({{"gone", geometry(1, 2, 3, 4)}});
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();

    auto main = make_window("main", false);
    facility.window_created(main.get(), "main");
    show_as_created(*main);
    auto hidden = make_window("closed, not deleted", false);
    facility.window_created(hidden.get(), "hidden");
    show_as_created(*hidden);
    QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    QVERIFY(QTest::qWaitForWindowExposed(hidden.get()));
    QTRY_VERIFY(!facility.restore_under_way());
    // Without delete-on-close the widget lives on, merely hidden, until the end of the test. Its
    // entry is kept here to show that the end of the run does not alter it.
    hidden->close();
    const WindowGeometry hidden_at_close = facility.table().at("hidden");

    auto deleted = make_window("deleted", false);
    facility.window_created(deleted.get(), "deleted");
    // Destroyed without ever being shown or closed. The facility must do without the widget from
    // here on, yet keep the entry made by window_created().
    deleted.reset();

    // Moved behind the tracker's back: the end of the run still records where it is now.
    main->move(222, 111);
    QTRY_COMPARE(physical_frame_position(*main), QPoint(222, 111));
    const QPoint place = physical_frame_position(*main);
    const QSize size = physical_inner_size(*main);

    facility.run_ended();
    // Read as raw bytes, so that the comparison covers the exact text and not just the values.
    const auto text = [&] {
        std::ifstream in(setup.file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The table is asked for after run_ended(), so this holds only if the final measurements went
    // into the table as well as into the file.
    QCOMPARE(QByteArray::fromStdString(text),
             QByteArray::fromStdString(core::write_geometry_text(facility.table())));
    const GeometryTable saved = *core::parse_geometry_text(text);
    // The four are the untouched "gone", the open "main", the closed "hidden" and the destroyed
    // "deleted".
    QCOMPARE(saved.size(), std::size_t{4});
    QCOMPARE(describe_placement(saved.at("gone")), describe_placement(geometry(1, 2, 3, 4)));
    QCOMPARE(saved.at("main").x, place.x());
    QCOMPARE(saved.at("main").y, place.y());
    QCOMPARE(saved.at("main").width, std::uint32_t(size.width()));
    QCOMPARE(saved.at("main").height, std::uint32_t(size.height()));
    QCOMPARE(describe_placement(saved.at("hidden")), describe_placement(hidden_at_close));
    QVERIFY(saved.count("deleted"));
}

void TestGeometryFacility::full_screen_window_is_saved_as_the_screen_rectangle() {
    Setup setup;
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();
    auto w = make_window("kiosk", true);
    facility.window_created(w.get(), "main");
    show_as_created(*w);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Let the maximizing finish first, so that its reports do not mix with those of the change to
    // full screen.
    QTRY_COMPARE(frame(*w), w->screen()->availableGeometry());

    // Full screen on top of maximized, as leaving full screen later expects.
    w->setWindowState(w->windowState() | Qt::WindowFullScreen);
    const QRect screen = w->screen()->geometry();
    QTRY_COMPARE(w->geometry(), screen);
    // Frame and inner area must both equal the screen, meaning that the window manager has taken
    // its borders away. Ending the run earlier could record a rectangle from the middle of the
    // change.
    QTRY_COMPARE(frame(*w), screen);
    facility.run_ended();

    const GeometryTable saved = core::load_geometry(setup.location());
    const QSize size = app::logical_to_physical(screen.size(), w->screen()->devicePixelRatio());
    // The expected entry says not maximized, although the widget still carries that flag beneath
    // full screen. The size is scaled to physical pixels, and the earlier place is copied from the
    // result, so it is not checked.
    QCOMPARE(describe_placement(saved.at("main")),
             describe_placement(geometry(size.width(), size.height(), screen.x(), screen.y(),
                                         saved.at("main").prev_x, saved.at("main").prev_y, false)));
}

void TestGeometryFacility::run_ended_without_config_dir_writes_nothing() {
    Setup setup;
    // No configuration directory at all: loading, tracking and ending the run must all get by
    // without a path.
    app::GeometryFacility facility([] { return core::ConfigLocation{std::nullopt, IDENTIFIER}; });
    facility.load();
    auto w = make_window("no dir", false);
    facility.window_created(w.get(), "main");
    facility.run_ended();

    // A plain file where the directory belongs: nothing written, the file untouched.
    app::GeometryFacility blocked([&] { return setup.location(); });
    { std::ofstream(fs::path(setup.dir.path().toStdString()) / IDENTIFIER) << "occupied"; }
    // The block above closes its stream at the end of its scope, so the text is on disk before the
    // facility looks for its file.
    blocked.load();
    auto v = make_window("blocked", false);
    blocked.window_created(v.get(), "main");
    blocked.run_ended();
    std::ifstream in(fs::path(setup.dir.path().toStdString()) / IDENTIFIER);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), std::string("occupied"));
    // The listing must hold that one file alone, so a failed write may not leave a temporary file
    // or another directory behind.
    QCOMPARE(QDir(setup.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{IDENTIFIER});
}

void TestGeometryFacility::unreadable_file_gives_empty_table_and_is_replaced_at_end() {
    Setup setup;
    // An output stream does not create missing directories, so the path has to exist before the
    // file is written.
    fs::create_directories(setup.file().parent_path());
    {
        // Well-formed JSON whose entry has prev_y but no prev_x. The test expects an empty table
        // from it, not an entry with a value filled in.
        std::ofstream(setup.file()) << R"({"main": {"width": 640, "height": 480, "x": 300,)"
                                       R"( "y": 200, "prev_y": 0, "maximized": false,)"
                                       R"( "visible": true, "decorated": true,)"
                                       R"( "fullscreen": false}})";
    }
    app::GeometryFacility facility([&] { return setup.location(); });
    facility.load();
    QVERIFY(facility.table().empty());

    auto w = make_window("unrestored", false);
    const QPoint place = physical_frame_position(*w);
    facility.window_created(w.get(), "main");
    // Without a usable entry the window must stay where it was created, not jump to the 300, 200
    // in the file.
    QCOMPARE(physical_frame_position(*w), place);
    facility.run_ended();
    const GeometryTable saved = core::load_geometry(setup.location());
    // The run's end replaces the old content with the one window of this run, at its created width
    // of 800 and not the 640 from the file.
    QCOMPARE(saved.size(), std::size_t{1});
    QCOMPARE(saved.at("main").width, 800u);
}

// Supplies main() with a QApplication, as QtWidgets is included. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestGeometryFacility)
#include "test_geometry_facility.moc"
