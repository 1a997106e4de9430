#pragma once

// Saved window geometry: the record, its file format, the file itself, and the rules that keep
// the table current while windows are restored, moved, resized and closed. Everything here is in
// physical pixels and knows nothing of any GUI toolkit; the application adapts its windows to
// `TrackedWindow`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/config_location.h"

namespace varnelo::core {

struct WindowGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowGeometry&) const = default;
};

// A record equal to this one stands for "nothing saved".
inline constexpr WindowGeometry EMPTY_GEOMETRY{};

// Keyed by window label.
using GeometryTable = std::map<std::string, WindowGeometry>;

inline constexpr const char* GEOMETRY_FILE_NAME = ".window-state.json";

// Reads the file's text. Any departure from the format (including a repeated name in any object,
// which would otherwise be resolved silently one way or the other) gives nullopt; the caller then
// starts from an empty table.
std::optional<GeometryTable> parse_geometry_text(std::string_view text);

// The two-space pretty form, members in table order, no final line feed; "{}" when empty.
std::string write_geometry_text(const GeometryTable& table);

// <roaming base>/<identifier>/.window-state.json, or nullopt when the base is unknown. Creates
// nothing.
std::optional<std::filesystem::path> geometry_file_path(const ConfigLocation& location);

// Never fails: whatever goes wrong gives an empty table, and the file is left as it was.
GeometryTable load_geometry(const ConfigLocation& location);

// Creates the directory if needed and replaces the file as a whole. False on any failure, in
// which case the previous file is still intact.
bool save_geometry(const ConfigLocation& location, const GeometryTable& table);

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MonitorRect&) const = default;
};

// True when a corner of the saved rectangle lies on one of the monitors. Edges are half-open: a
// point on a monitor's right or bottom edge is off that monitor.
bool saved_rectangle_on_monitors(const WindowGeometry& geometry,
                                 std::span<const MonitorRect> monitors);

// The height, in physical pixels, taken as a window's title bar from the top of its frame.
inline constexpr std::uint32_t TITLE_BAR_HEIGHT = 32;
// How much of the title bar's width must be on a monitor for the window to be dragged by it.
inline constexpr std::uint32_t TITLE_BAR_GRIP = 64;

// True when the saved frame's title bar can be reached: its middle line runs over one monitor
// for at least TITLE_BAR_GRIP pixels (or the whole width of a narrower window). A window with
// only a lower corner on a screen cannot be moved back.
bool title_bar_on_monitors(const WindowGeometry& geometry, std::span<const MonitorRect> monitors);

// What the tracker needs from a window. Queries give nullopt and commands false when the window
// cannot answer or obey (for instance because it is already gone).
struct TrackedWindow {
    virtual ~TrackedWindow() = default;
    virtual std::string label() const = 0;
    virtual std::optional<PhysicalSize> inner_size() const = 0;
    virtual std::optional<PhysicalPoint> outer_position() const = 0;
    virtual std::optional<bool> is_maximized() const = 0;
    virtual std::optional<bool> is_minimized() const = 0;
    // Both take a maximized window out of the maximized state first.
    virtual bool set_outer_position(PhysicalPoint position) = 0;
    virtual bool set_inner_size(PhysicalSize size) = 0;
    virtual bool maximize() = 0;
};

// What a restore asked of the window, so that the caller can tell the window system's answers
// to those requests from the operator's own moves.
struct RestoreOutcome {
    std::optional<PhysicalPoint> position;  // outer position requested
    std::optional<PhysicalSize> size;       // inner size requested
    bool maximize = false;                  // maximize requested
    bool completed = false;                 // no window operation failed

    bool changed_window() const { return position || size || maximize; }
};

class GeometryTracker {
public:
    GeometryTracker() = default;
    explicit GeometryTracker(GeometryTable table) : table_(std::move(table)) {}

    const GeometryTable& table() const { return table_; }
    void replace_table(GeometryTable table) {
        table_ = std::move(table);
        placed_while_maximized_.clear();
    }
    // Drops the label's entry, so that it is neither restored nor saved again.
    void forget_label(const std::string& label) {
        table_.erase(label);
        placed_while_maximized_.erase(label);
    }

    // While any hold is in place, move and resize notifications of every window are dropped.
    // restore_window holds it for its own duration; a caller whose window system reports the
    // results of the restore later holds it until those reports are in.
    bool restore_under_way() const { return restore_holds_ > 0; }
    void hold_restore_mark() { ++restore_holds_; }
    void release_restore_mark();

    // Applies the saved entry of the window's label, or records the window as it is when there
    // is none (or only the empty record). Afterwards the label always has an entry.
    RestoreOutcome restore_window(TrackedWindow& window, std::span<const MonitorRect> monitors);

    // A report of the position already recorded is not a move and changes nothing.
    // A window system may report one maximize as several moves (on X11 the frame first loses
    // its border, then the window jumps into place). Only the first move of a maximized window
    // sets prev_x/prev_y; later ones while it stays maximized leave the place it had before.
    void record_move(TrackedWindow& window, PhysicalPoint position);
    void record_resize(TrackedWindow& window, PhysicalSize size);

    // On a close request. False (and the entry untouched) when a query failed.
    bool record_full_geometry(TrackedWindow& window);

    // Before saving: every window given is recorded, or, if any query fails, none is and the
    // answer is false (the caller then writes nothing).
    bool record_windows_for_save(std::span<TrackedWindow* const> windows);

private:
    void mark_maximized_place(const std::string& label, bool maximized);

    GeometryTable table_;
    int restore_holds_ = 0;
    // Labels whose latest recorded position is one of the maximized window.
    std::set<std::string> placed_while_maximized_;
};

}  // namespace varnelo::core
