#include "app/window/geometry_facility.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "app/window/frame_placement.h"
#include "app/window/shell_window.h"
#include "app/window/widget_window.h"
#include "platform/frame_place.h"

namespace varnelo::app {

namespace {

// After the window is on screen, the window manager answers a restore with a burst of
// configure events (placement, frame, maximize) within a few milliseconds. The restore is taken
// as finished once its window has been quiet this long...
constexpr int QUIET_AFTER_RESTORE_MS = 300;
// ...or, whatever happens (a window that is never shown, a window manager that keeps
// adjusting), this long after it started, so that recording never stays off for good.
constexpr int LONGEST_RESTORE_MS = 5000;
// How long a window that has just left the maximized state must be left alone before its
// frame is put back where the restore meant it to be.
constexpr int QUIET_AFTER_UNMAXIMIZE_MS = 200;
// A window system reports one move as a burst: on X11 the frame's position is first computed
// with the border it had before (maximizing removes it), and corrected only when the new
// border is announced, with no further move report. A move is recorded once its window has
// been still this long, from where the window is then.
constexpr int MOVE_SETTLE_MS = 100;
// Room left for a frame the window manager has not reported yet, in logical pixels.
constexpr QMargins FRAME_ALLOWANCE(8, core::TITLE_BAR_HEIGHT, 8, 8);

// A restored window about to be shown: kept on a screen. A saved place whose title bar is on no
// screen now (another screen layout) gives way to the middle of the primary screen, and a saved
// size larger than the screen's work area (a lower resolution, a rectangle saved in full
// screen, a damaged file) is brought down to it, the frame inside the area. True when the
// window was moved or resized.
bool keep_on_a_screen(QWidget& widget, bool place_reachable) {
    const QSize inner = widget.size();
    QScreen* screen =
        place_reachable ? QGuiApplication::screenAt(widget.pos() + QPoint(0, 1)) : nullptr;
    if (!screen) {
        screen = QGuiApplication::screenAt(QRect(widget.pos(), inner).center());
    }
    if (!place_reachable || !screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return false;
    }
    const QRect area = screen->availableGeometry();
    FrameFit fit = fit_frame(area, inner, widget.minimumSize(), FRAME_ALLOWANCE, widget.pos());
    if (!place_reachable) {
        const QSize outer = fit.inner.grownBy(FRAME_ALLOWANCE);
        fit = fit_frame(area, inner, widget.minimumSize(), FRAME_ALLOWANCE,
                        area.center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
    if (fit.inner == inner && fit.place == widget.pos()) {
        return false;
    }
    if (fit.inner != inner) {
        widget.resize(fit.inner);
    }
    widget.move(fit.place);
    return true;
}

// A window fitted onto another screen when its monitor went (a customer display switched off
// before the shutdown) is remembered where it was on that monitor, so that it comes back there
// once the monitor is there again: recorded as it is, but at that place.
class KeptPlace : public core::TrackedWindow {
public:
    KeptPlace(core::TrackedWindow& window, core::PhysicalPoint place)
        : window_(window), place_(place) {}
    std::string label() const override { return window_.label(); }
    std::optional<core::PhysicalSize> inner_size() const override { return window_.inner_size(); }
    std::optional<core::PhysicalPoint> outer_position() const override { return place_; }
    std::optional<bool> is_maximized() const override { return window_.is_maximized(); }
    std::optional<bool> is_minimized() const override { return window_.is_minimized(); }
    bool set_outer_position(core::PhysicalPoint) override { return false; }
    bool set_inner_size(core::PhysicalSize) override { return false; }
    bool maximize() override { return false; }

private:
    core::TrackedWindow& window_;
    core::PhysicalPoint place_;
};

}  // namespace

struct GeometryFacility::Tracked {
    // Identity only, never dereferenced: by the time the widget's destroyed() signal arrives,
    // the QPointer below may already be null.
    const QObject* key;
    QPointer<QWidget> widget;
    QPointer<QWindow> handle;
    WidgetWindow window;
    // A restore whose results the window system has not finished reporting holds the tracker's
    // restore mark until then.
    bool restoring = false;
    bool exposed = false;
    // Before a window is first mapped, its frame is unknown, so the first placement may put
    // the client area, not the frame, at the saved place. Placed again once the frame is known.
    std::optional<core::PhysicalPoint> place_again;
    int placings_left = 3;
    // The same for a window restored maximized: the window manager remembers the unmaximized
    // place as it was asked for before the frame was known, so the frame is put right once the
    // window has first left the maximized state and the window manager is done placing it.
    std::optional<core::PhysicalPoint> place_when_unmaximized;
    QTimer quiet;
    QTimer deadline;
    QTimer unmaximized_quiet;
    QTimer move_settle;
    bool move_pending = false;

    Tracked(QWidget* w, const QString& label) : key(w), widget(w), window(w, label.toStdString()) {}
};

GeometryFacility::GeometryFacility(LocationSource location, MonitorSource monitors, QObject* parent)
    : QObject(parent),
      location_(std::move(location)),
      monitors_(monitors ? std::move(monitors) : MonitorSource(&monitors_from_screens)) {}

GeometryFacility::~GeometryFacility() {
    for (auto& tracked : tracked_) {
        if (tracked->widget) {
            tracked->widget->removeEventFilter(this);
        }
        if (tracked->handle) {
            tracked->handle->removeEventFilter(this);
        }
    }
}

void GeometryFacility::load() {
    tracker_.replace_table(core::load_geometry(location_()));
}

void GeometryFacility::window_created(QWidget* widget, const QString& label) {
    if (!widget) {
        return;
    }
    for (std::size_t i = tracked_.size(); i-- > 0;) {
        Tracked& old = *tracked_[i];
        if (old.key == widget || old.window.label() == label.toStdString()) {
            forget(old);
        }
    }

    tracked_.push_back(std::make_unique<Tracked>(widget, label));
    Tracked& tracked = *tracked_.back();
    core::RestoreOutcome outcome = tracker_.restore_window(tracked.window, monitors_());
    if (outcome.changed_window() && !widget->isVisible()) {
        const auto saved = tracker_.table().find(tracked.window.label());
        const bool reachable = saved != tracker_.table().end() &&
                               core::title_bar_on_monitors(saved->second, monitors_());
        if (keep_on_a_screen(*widget, reachable && outcome.position.has_value())) {
            // Before the window is shown its native window still reports the place it was
            // created at: the request is what counts.
            const QPoint physical = logical_to_physical(
                widget->pos(), scale_of(screen_at_logical(widget->pos(), *widget)));
            outcome.position = core::PhysicalPoint{physical.x(), physical.y()};
        }
    }

    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
        if (Tracked* t = find(gone)) {
            forget(*t);
        }
    });
    watch_handle(tracked);
    tracked.move_settle.setSingleShot(true);
    tracked.move_settle.setInterval(MOVE_SETTLE_MS);
    connect(&tracked.move_settle, &QTimer::timeout, this, [this, t = &tracked] { flush_move(*t); });

    if (!outcome.changed_window()) {
        return;
    }
    tracker_.hold_restore_mark();
    tracked.restoring = true;
    if (outcome.position && !outcome.maximize) {
        tracked.place_again = outcome.position;
    }
    if (outcome.position && outcome.maximize && outcome.completed) {
        tracked.place_when_unmaximized = outcome.position;
        tracked.unmaximized_quiet.setSingleShot(true);
        tracked.unmaximized_quiet.setInterval(QUIET_AFTER_UNMAXIMIZE_MS);
        connect(&tracked.unmaximized_quiet, &QTimer::timeout, this,
                [this, t = &tracked] { place_unmaximized(*t); });
    }
    tracked.quiet.setSingleShot(true);
    tracked.quiet.setInterval(QUIET_AFTER_RESTORE_MS);
    connect(&tracked.quiet, &QTimer::timeout, this, [this, t = &tracked] {
        // The frame may become known only after the window is exposed: check again once the
        // window system has gone quiet.
        if (put_in_place(*t)) {
            t->quiet.start();
        } else {
            finish_restore(*t);
        }
    });
    tracked.deadline.setSingleShot(true);
    connect(&tracked.deadline, &QTimer::timeout, this,
            [this, t = &tracked] { finish_restore(*t); });
    tracked.deadline.start(LONGEST_RESTORE_MS);
    if (tracked.handle && tracked.handle->isExposed()) {
        window_exposed(tracked);
    }
}

void GeometryFacility::run_ended() {
    const core::ConfigLocation location = location_();
    if (!core::geometry_file_path(location)) {
        return;
    }
    // A closed window that Qt has not deleted yet is gone as far as the table is concerned: its
    // entry already holds the geometry of its close request, and a hidden window's frame is no
    // longer known.
    std::vector<core::TrackedWindow*> open;
    std::vector<std::unique_ptr<KeptPlace>> kept;
    for (auto& tracked : tracked_) {
        flush_move(*tracked);
        if (tracked->widget && tracked->widget->isVisible()) {
            if (const auto place = place_on_gone_monitor(*tracked)) {
                kept.push_back(std::make_unique<KeptPlace>(tracked->window, *place));
                open.push_back(kept.back().get());
            } else {
                open.push_back(&tracked->window);
            }
        }
    }
    if (!tracker_.record_windows_for_save(open)) {
        return;
    }
    core::save_geometry(location, tracker_.table());
}

std::optional<core::PhysicalPoint> GeometryFacility::place_on_gone_monitor(
    const Tracked& tracked) const {
    const auto* shell = qobject_cast<const ShellWindow*>(tracked.widget.data());
    const std::optional<QPoint> place = shell ? shell->place_on_gone_monitor() : std::nullopt;
    if (!place) {
        return std::nullopt;
    }
    return core::PhysicalPoint{place->x(), place->y()};
}

GeometryFacility::Tracked* GeometryFacility::find(const QObject* object) const {
    for (const auto& tracked : tracked_) {
        if (tracked->key == object || (tracked->handle && tracked->handle.data() == object)) {
            return tracked.get();
        }
    }
    return nullptr;
}

void GeometryFacility::watch_handle(Tracked& tracked) {
    if (tracked.handle || !tracked.widget) {
        return;
    }
    // The native window exists only once the widget has been created (at the latest when shown).
    if (QWindow* handle = tracked.widget->windowHandle()) {
        tracked.handle = handle;
        handle->installEventFilter(this);
    }
}

void GeometryFacility::window_exposed(Tracked& tracked) {
    // A window first shown after the restore's time ran out (a machine under load) still has
    // its frame put where the restore meant it to be.
    if (tracked.exposed || (!tracked.restoring && !tracked.place_again)) {
        return;
    }
    tracked.exposed = true;
    if (tracked.restoring) {
        // The window manager's answers come only now: they get their time from here.
        tracked.deadline.start(LONGEST_RESTORE_MS);
    }
    put_in_place(tracked);
    tracked.quiet.start();
}

bool GeometryFacility::put_in_place(Tracked& tracked) {
    if (!tracked.place_again || tracked.placings_left <= 0 || !tracked.widget) {
        return false;
    }
    // A window sent to full screen since (a kiosk till locked at its start) has no place to
    // be put back to: moving it would take it out of full screen.
    if (const auto* shell = qobject_cast<const ShellWindow*>(tracked.widget.data());
        shell ? shell->is_fullscreen() : tracked.widget->isFullScreen()) {
        return false;
    }
    const auto maximized = tracked.window.is_maximized();
    const auto minimized = tracked.window.is_minimized();
    if (!maximized || *maximized || !minimized || *minimized) {
        return false;
    }
    // Where the frame is reported late, Qt may have placed the window with a frame it guessed
    // (none) and keep that guess: the window's client area then sits at the saved place, and Qt
    // reports the frame there too. The window manager's own report decides, and it moves the
    // frame itself.
    if (tracked.handle && !tracked.widget->isFullScreen() && platform::frame_reported_late()) {
        const platform::FrameCheck check = platform::bring_frame_to(
            tracked.handle->winId(), {tracked.place_again->x, tracked.place_again->y});
        if (check == platform::FrameCheck::moving) {
            --tracked.placings_left;
        }
        // Not reported yet: looked at again once the window is quiet, until the deadline.
        return check != platform::FrameCheck::in_place;
    }
    const auto position = tracked.window.outer_position();
    if (!position || *position == *tracked.place_again) {
        return false;
    }
    --tracked.placings_left;
    return tracked.window.set_outer_position(*tracked.place_again);
}

void GeometryFacility::left_maximized_state(Tracked& tracked) {
    if (!tracked.place_when_unmaximized) {
        return;
    }
    const auto maximized = tracked.window.is_maximized();
    const auto minimized = tracked.window.is_minimized();
    if (maximized && !*maximized && minimized && !*minimized) {
        tracked.unmaximized_quiet.start();
    }
}

void GeometryFacility::place_unmaximized(Tracked& tracked) {
    const auto maximized = tracked.window.is_maximized();
    const auto minimized = tracked.window.is_minimized();
    if (!tracked.place_when_unmaximized || !tracked.widget || !maximized || *maximized ||
        !minimized || *minimized) {
        return;
    }
    const auto place = *tracked.place_when_unmaximized;
    tracked.place_when_unmaximized.reset();
    const auto position = tracked.window.outer_position();
    if (!position || *position == place) {
        return;
    }
    // Only an error of the frame's size is ours to correct; anything larger is the operator
    // having moved the window already.
    const QMargins margins = tracked.widget->windowHandle()
                                 ? tracked.widget->windowHandle()->frameMargins()
                                 : QMargins();
    const qreal ratio = tracked.widget->devicePixelRatioF();
    const double slack_x = (margins.left() + margins.right() + 1) * ratio;
    const double slack_y = (margins.top() + margins.bottom() + 1) * ratio;
    if (std::abs(double(position->x) - place.x) <= slack_x &&
        std::abs(double(position->y) - place.y) <= slack_y) {
        tracked.window.set_outer_position(place);
    }
}

void GeometryFacility::flush_move(Tracked& tracked) {
    if (!tracked.move_pending) {
        return;
    }
    tracked.move_settle.stop();
    tracked.move_pending = false;
    if (const auto position = tracked.window.outer_position()) {
        tracker_.record_move(tracked.window, *position);
    }
}

void GeometryFacility::restore_reported(Tracked& tracked) {
    if (tracked.restoring && tracked.exposed) {
        tracked.quiet.start();
    }
}

void GeometryFacility::finish_restore(Tracked& tracked) {
    if (!tracked.restoring) {
        return;
    }
    tracked.restoring = false;
    tracked.quiet.stop();
    tracked.deadline.stop();
    tracker_.release_restore_mark();
}

bool GeometryFacility::title_bar_reachable(const QString& label) const {
    const auto found = tracker_.table().find(label.toStdString());
    if (found == tracker_.table().end()) {
        return false;
    }
    const std::vector<core::MonitorRect> monitors = monitors_();
    return core::title_bar_on_monitors(found->second, monitors);
}

void GeometryFacility::forget_label(const QString& label) {
    for (std::size_t i = tracked_.size(); i-- > 0;) {
        if (tracked_[i]->window.label() == label.toStdString()) {
            forget(*tracked_[i]);
        }
    }
    tracker_.forget_label(label.toStdString());
}

void GeometryFacility::forget(Tracked& tracked) {
    finish_restore(tracked);
    if (tracked.widget) {
        tracked.widget->removeEventFilter(this);
        disconnect(tracked.widget, &QObject::destroyed, this, nullptr);
    }
    if (tracked.handle) {
        tracked.handle->removeEventFilter(this);
    }
    const auto it = std::find_if(tracked_.begin(), tracked_.end(),
                                 [&](const auto& t) { return t.get() == &tracked; });
    if (it != tracked_.end()) {
        tracked_.erase(it);
    }
}

bool GeometryFacility::eventFilter(QObject* watched, QEvent* event) {
    Tracked* tracked = find(watched);
    if (!tracked) {
        return QObject::eventFilter(watched, event);
    }
    if (watched != tracked->key) {
        if (event->type() == QEvent::Expose && tracked->handle->isExposed()) {
            window_exposed(*tracked);
        }
        return false;
    }
    switch (event->type()) {
        case QEvent::Move:
            restore_reported(*tracked);
            left_maximized_state(*tracked);
            // Reports that arrive while a restore is under way are the restore's; the rest wait
            // for the burst to end.
            if (!tracker_.restore_under_way()) {
                tracked->move_pending = true;
                tracked->move_settle.start();
            }
            break;
        case QEvent::Resize:
            restore_reported(*tracked);
            left_maximized_state(*tracked);
            if (const auto size = tracked->window.inner_size()) {
                tracker_.record_resize(tracked->window, *size);
            }
            break;
        case QEvent::WindowStateChange:
            restore_reported(*tracked);
            left_maximized_state(*tracked);
            break;
        case QEvent::Close:
            flush_move(*tracked);
            if (const auto place = place_on_gone_monitor(*tracked)) {
                KeptPlace at_place(tracked->window, *place);
                tracker_.record_full_geometry(at_place);
            } else {
                tracker_.record_full_geometry(tracked->window);
            }
            break;
        case QEvent::Show:
        case QEvent::WinIdChange:
            watch_handle(*tracked);
            break;
        default:
            break;
    }
    return false;
}

}  // namespace varnelo::app
