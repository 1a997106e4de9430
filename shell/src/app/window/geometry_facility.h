#pragma once

// Window geometry persistence for the shell's top-level windows: loads the saved table when the
// application is built, restores each window as it is created, follows its moves, resizes and
// close request, and writes the table back when the run loop has ended.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/window/screen_pixels.h"
#include "core/config_location.h"
#include "core/window_geometry.h"

class QWidget;

namespace varnelo::app {

class GeometryFacility : public QObject {
    Q_OBJECT
public:
    using LocationSource = std::function<core::ConfigLocation()>;
    using MonitorSource = std::function<std::vector<core::MonitorRect>()>;

    // `location` is asked afresh on every load and save. `monitors` defaults to the screens
    // Qt knows.
    explicit GeometryFacility(LocationSource location, MonitorSource monitors = {},
                              QObject* parent = nullptr);
    ~GeometryFacility() override;
    GeometryFacility(const GeometryFacility&) = delete;
    GeometryFacility& operator=(const GeometryFacility&) = delete;

    // Application built: reads the file (any failure gives an empty table).
    void load();
    // A top-level window has been created under `label`: restore it, then follow it. A window
    // already followed under the same label (a closed one that is not yet deleted) is dropped.
    void window_created(QWidget* window, const QString& label);
    // Run loop ended: records every open window, then writes the file; on any failure nothing
    // is written.
    void run_ended();

    const core::GeometryTable& table() const { return tracker_.table(); }
    // Drops a label's saved geometry; a window still followed under it is no longer followed.
    void forget_label(const QString& label);
    // Whether the label's saved place has its title bar on a screen there is now.
    bool title_bar_reachable(const QString& label) const;
    // True until the window system has reported the results of the latest restores.
    bool restore_under_way() const { return tracker_.restore_under_way(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tracked;

    Tracked* find(const QObject* widget_or_handle) const;
    void watch_handle(Tracked& tracked);
    void window_exposed(Tracked& tracked);
    bool put_in_place(Tracked& tracked);
    void restore_reported(Tracked& tracked);
    void flush_move(Tracked& tracked);
    std::optional<core::PhysicalPoint> place_on_gone_monitor(const Tracked& tracked) const;
    void left_maximized_state(Tracked& tracked);
    void place_unmaximized(Tracked& tracked);
    void finish_restore(Tracked& tracked);
    void forget(Tracked& tracked);

    LocationSource location_;
    MonitorSource monitors_;
    core::GeometryTracker tracker_;
    std::vector<std::unique_ptr<Tracked>> tracked_;
};

}  // namespace varnelo::app
