/*
 * Turns saved window records to and from JSON text, reads and replaces the file that holds them,
 * and keeps a table of them in step with live windows. Loading goes from path to text to a
 * strictly checked table, and a single bad entry empties the result; saving runs the same way
 * back. The tracker applies an entry to a window, then lets move, resize and close reports update
 * that entry. Those reports share the restore hold count, which silences moves and resizes, and
 * the set of labels last placed while maximized, which decides whether a move may overwrite the
 * place to return to.
 */
#include "core/window_geometry.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_text.h"

namespace varnelo::core {

namespace {

using nlohmann::json;

// The position in this list is the index read_fields uses, so reordering it means reordering
// read_fields too. It is also the element order of the array form of an entry, such as [800, 600,
// 100, 80, 0, 0, false, true, true, false].
constexpr std::array<const char*, 10> FIELD_NAMES = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// Range is checked against the target type: 4294967295 is accepted for a width but refused for x,
// and -1 is refused for a width but accepted for x. On failure out keeps its old value.
template <typename T>
bool read_integer(const json& value, T& out) {
    // Floats are refused even when integral ("800.0", "8e2"): the writer never produces them.
    if (value.is_number_unsigned()) {
        // The unsigned case has to come first: is_number_integer is also true for unsigned values,
        // and reading one above the signed 64-bit maximum as int64 would wrap it to a negative
        // number.
        const auto n = value.get<std::uint64_t>();
        if (!std::in_range<T>(n)) {
            return false;
        }
        out = static_cast<T>(n);
        return true;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (!std::in_range<T>(n)) {
            return false;
        }
        out = static_cast<T>(n);
        return true;
    }
    return false;
}

bool read_boolean(const json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

// The ten values in record order, whichever form the entry took.
bool read_fields(const std::array<const json*, 10>& v, WindowGeometry& g) {
    // Evaluation stops at the first value of the wrong type or range, leaving g partly filled, so
    // a caller must discard g when this returns false.
    return read_integer(*v[0], g.width) && read_integer(*v[1], g.height) &&
           read_integer(*v[2], g.x) && read_integer(*v[3], g.y) && read_integer(*v[4], g.prev_x) &&
           read_integer(*v[5], g.prev_y) && read_boolean(*v[6], g.maximized) &&
           read_boolean(*v[7], g.visible) && read_boolean(*v[8], g.decorated) &&
           read_boolean(*v[9], g.fullscreen);
}

// An entry may be an object with named members or an array of exactly ten values. Both forms are
// reduced to pointers in record order, so the type and range checks exist once. The pointers refer
// into value, which must outlive them.
std::optional<WindowGeometry> read_entry(const json& value) {
    std::array<const json*, 10> fields{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
            // A missing member refuses the entry rather than falling back to a default. Members
            // with other names are not looked at.
            const auto it = value.find(FIELD_NAMES[i]);
            if (it == value.end()) {
                return std::nullopt;
            }
            fields[i] = &*it;
        }
    } else if (value.is_array() && value.size() == fields.size()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i] = &value[i];
        }
    } else {
        return std::nullopt;
    }
    WindowGeometry geometry;
    if (!read_fields(fields, geometry)) {
        return std::nullopt;
    }
    return geometry;
}

// The parser would skip a byte-order mark, and it stops at a NUL byte as if the text ended
// there, ignoring whatever follows. Neither belongs in the file.
bool has_foreign_bytes(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

// Both overloads widen before any arithmetic. Adding a signed coordinate to an unsigned 32-bit
// width directly would convert the coordinate to unsigned, turning -8 into 4294967288.
std::int64_t wide(std::int32_t v) {
    return v;
}
std::int64_t wide(std::uint32_t v) {
    return v;
}

// A monitor at x 0 with width 1920 holds the columns 0 to 1919, so two monitors side by side never
// both claim the same point.
bool point_on_monitor(std::int64_t px, std::int64_t py, const MonitorRect& m) {
    return wide(m.x) <= px && px < wide(m.x) + wide(m.width) && wide(m.y) <= py &&
           py < wide(m.y) + wide(m.height);
}

// The full-geometry rule applied to a copy of the entry, so that a failing query leaves the
// table as it was rather than half-updated.
bool full_geometry_into(TrackedWindow& window, WindowGeometry& entry) {
    const auto maximized = window.is_maximized();
    if (!maximized) {
        return false;
    }
    // A maximized window changes nothing but the flag: the stored size and place stay those
    // recorded earlier, since the current ones describe the maximized frame.
    if (*maximized) {
        entry.maximized = true;
        return true;
    }
    entry.maximized = false;
    const auto minimized = window.is_minimized();
    if (!minimized) {
        return false;
    }
    // A minimized window's size and position are not its normal ones, so the stored values stand;
    // the maximized flag has already been cleared.
    if (*minimized) {
        return true;
    }
    const auto size = window.inner_size();
    if (!size) {
        return false;
    }
    // An empty client area is no usable size; the old one is kept while the position is still
    // taken below.
    if (size->width > 0 && size->height > 0) {
        entry.width = size->width;
        entry.height = size->height;
    }
    const auto position = window.outer_position();
    if (!position) {
        return false;
    }
    entry.x = position->x;
    entry.y = position->y;
    return true;
}

}  // namespace

std::optional<GeometryTable> parse_geometry_text(std::string_view text) {
    if (has_foreign_bytes(text)) {
        return std::nullopt;
    }
    const TamedJson tamed = tame_json_text(text);
    // The DOM keeps one of two equal names without a word; watch every object's names instead.
    bool repeated_name = false;
    bool broken_label = false;
    // Counts names and string values together in the order the parser reports them, because that
    // running number is the index has_lone_surrogate is asked with. Skipping string values here
    // would shift the answers for all later names.
    std::size_t strings = 0;
    // One set of names per object still open, innermost last, so the same name may occur in two
    // different objects, as "width" does in two entries.
    std::vector<std::set<std::string>> open_objects;
    // Arrays count here but not in open_objects. At depth 1 a name belongs to the outermost object
    // and is therefore a window label; a member of its entry is at depth 2.
    std::size_t depth = 0;
    const json::parser_callback_t watch_names = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                ++depth;
                break;
            case json::parse_event_t::array_start:
                ++depth;
                break;
            case json::parse_event_t::key: {
                std::string name = parsed.get<std::string>();
                if (tamed.has_lone_surrogate(strings++)) {
                    // A label is kept and written back, which a name that is no Unicode text
                    // cannot be; any other name is only skipped.
                    broken_label = broken_label || depth == 1;
                    // The altered name is a copy that goes into the duplicate check alone; the
                    // parsed document does not see it.
                    name = name_with_lone_surrogate(std::move(name));
                }
                if (!open_objects.back().insert(std::move(name)).second) {
                    repeated_name = true;
                }
                break;
            }
            case json::parse_event_t::value:
                if (parsed.is_string()) {
                    ++strings;
                }
                break;
            case json::parse_event_t::object_end:
                open_objects.pop_back();
                --depth;
                break;
            case json::parse_event_t::array_end:
                --depth;
                break;
        }
        // Returning false would make the parser drop the element, so faults are noted in flags and
        // judged after the parse.
        return true;
    };
    const json document =
        json::parse(tamed.text.data(), tamed.text.data() + tamed.text.size(), watch_names,
                    /*allow_exceptions=*/false, /*ignore_comments=*/false);
    // With exceptions off, a syntax error shows up as a discarded value, so that has to be tested
    // before the document is used.
    if (document.is_discarded() || repeated_name || broken_label || !document.is_object()) {
        return std::nullopt;
    }
    GeometryTable table;
    // One unreadable entry refuses the whole text; no partial table is returned.
    for (const auto& [label, value] : document.items()) {
        auto entry = read_entry(value);
        if (!entry) {
            return std::nullopt;
        }
        table.emplace(label, *entry);
    }
    return table;
}

std::string write_geometry_text(const GeometryTable& table) {
    // The ordered variant keeps members in insertion order, which gives the record order below;
    // the plain json type would sort them by name.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [label, g] : table) {
        document[label] = nlohmann::ordered_json{{"width", g.width},
                                                 {"height", g.height},
                                                 {"x", g.x},
                                                 {"y", g.y},
                                                 {"prev_x", g.prev_x},
                                                 {"prev_y", g.prev_y},
                                                 {"maximized", g.maximized},
                                                 {"visible", g.visible},
                                                 {"decorated", g.decorated},
                                                 {"fullscreen", g.fullscreen}};
    }
    // A label that is not valid UTF-8 cannot come from a file we read; replacing beats throwing.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::filesystem::path> geometry_file_path(const ConfigLocation& location) {
    // An empty base is refused as well, because joining onto it would give a path relative to the
    // current directory.
    if (!location.roaming_base || location.roaming_base->empty()) {
        return std::nullopt;
    }
    return *location.roaming_base / location.identifier / GEOMETRY_FILE_NAME;
}

GeometryTable load_geometry(const ConfigLocation& location) {
    const auto path = geometry_file_path(location);
    if (!path) {
        return {};
    }
    const auto text = read_whole_file(*path);
    if (!text) {
        return {};
    }
    // A missing base, an unreadable file and a malformed one all end in the same empty table, so
    // the caller cannot tell them from a first run.
    return parse_geometry_text(*text).value_or(GeometryTable{});
}

bool save_geometry(const ConfigLocation& location, const GeometryTable& table) {
    const auto path = geometry_file_path(location);
    if (!path) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // The error code is what counts, since create_directories also returns false when the folder
    // already exists. The second test makes sure that what stands there is a directory.
    if (ec || !std::filesystem::is_directory(path->parent_path(), ec)) {
        return false;
    }
    return write_file_atomically(*path, write_geometry_text(table)).ok();
}

bool saved_rectangle_on_monitors(const WindowGeometry& g, std::span<const MonitorRect> monitors) {
    // 64-bit sums: x + width may pass the 32-bit range.
    const std::int64_t left = g.x;
    const std::int64_t top = g.y;
    const std::int64_t right = left + wide(g.width);
    const std::int64_t bottom = top + wide(g.height);
    // The right and bottom values lie one past the last pixel. With a single monitor of 1920 by
    // 1080 at the origin, a window at x 1900 has its left corners in range, while one at x 1920
    // has none.
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {
        {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
    for (const auto& monitor : monitors) {
        for (const auto& [px, py] : corners) {
            if (point_on_monitor(px, py, monitor)) {
                return true;
            }
        }
    }
    return false;
}

bool title_bar_on_monitors(const WindowGeometry& g, std::span<const MonitorRect> monitors) {
    // A maximized window is judged by the place it returns to, not by where its maximized frame
    // lay.
    const std::int64_t left = g.maximized ? g.prev_x : g.x;
    const std::int64_t top = g.maximized ? g.prev_y : g.y;
    // For a 32-pixel bar the line is 16 below the top: a window at y -16 has it on row 0 of a
    // monitor at the origin, and one at y -17 has it just above.
    const std::int64_t middle = top + TITLE_BAR_HEIGHT / 2;
    const std::int64_t right = left + wide(g.width);
    // A window 40 pixels wide needs all 40 on one monitor, since it could never show 64.
    const std::int64_t grip = std::min<std::int64_t>(TITLE_BAR_GRIP, wide(g.width));
    for (const auto& m : monitors) {
        if (middle < wide(m.y) || middle >= wide(m.y) + wide(m.height)) {
            continue;
        }
        const std::int64_t overlap =
            std::min(right, wide(m.x) + wide(m.width)) - std::max(left, wide(m.x));
        // The grip must fit on a single monitor; parts on two are not added up. A window 800 wide
        // at x -740 shows 60 pixels of a monitor starting at 0 and fails, while at x -736 it shows
        // 64 and passes. The test for more than zero refuses a window of zero width, whose grip is
        // 0.
        if (overlap > 0 && overlap >= grip) {
            return true;
        }
    }
    return false;
}

void GeometryTracker::release_restore_mark() {
    // An unmatched release is ignored. A count of -1 would make the next hold bring it to 0, and
    // that restore would run with notifications still recorded.
    if (restore_holds_ > 0) {
        --restore_holds_;
    }
}

// Holds the mark throughout, so notifications delivered during these calls do not reach the table.
// Each path runs down to the matching release; an early return added here would leave moves and
// resizes ignored for good.
RestoreOutcome GeometryTracker::restore_window(TrackedWindow& window,
                                               std::span<const MonitorRect> monitors) {
    hold_restore_mark();
    RestoreOutcome outcome;
    const std::string label = window.label();
    const auto found = table_.find(label);
    if (found != table_.end() && found->second != EMPTY_GEOMETRY) {
        // A copy: the window's own notifications during the calls below must not change what
        // is being applied.
        const WindowGeometry saved = found->second;
        // The first refused command ends the sequence, and the outcome then shows what had been
        // asked up to that point.
        outcome.completed = [&] {
            // When no saved corner is on a monitor the position is left alone, but size and
            // maximized state are still applied.
            if (saved_rectangle_on_monitors(saved, monitors)) {
                const PhysicalPoint place = saved.maximized
                                                ? PhysicalPoint{saved.prev_x, saved.prev_y}
                                                : PhysicalPoint{saved.x, saved.y};
                // Set before the command is sent, so a request that fails is still reported to the
                // caller.
                outcome.position = place;
                if (!window.set_outer_position(place)) {
                    return false;
                }
            }
            outcome.size = PhysicalSize{saved.width, saved.height};
            if (!window.set_inner_size(*outcome.size)) {
                return false;
            }
            // Maximizing comes last because setting the position or size takes a window out of
            // that state. The normal place and size are thus laid down first.
            if (saved.maximized) {
                outcome.maximize = true;
                if (!window.maximize()) {
                    return false;
                }
            }
            return true;
        }();
        // After a successful maximize the label counts as already placed, so the maximized moves
        // that follow leave the saved prev values alone. Otherwise the first would replace them
        // with the old maximized position.
        mark_maximized_place(label, outcome.maximize && outcome.completed);
    } else {
        const auto size = window.inner_size();
        const auto position = window.outer_position();
        const auto maximized = window.is_maximized();
        // All three answers are needed; with one missing nothing is recorded here and the label
        // gets the empty record below.
        if (size && position && maximized) {
            WindowGeometry current;
            current.width = size->width;
            current.height = size->height;
            current.x = position->x;
            current.y = position->y;
            current.maximized = *maximized;
            table_[label] = current;
            outcome.completed = true;
            // Before it is shown, a window created maximized still reports its normal place,
            // which is where it goes back to: the first maximized move keeps it as prev.
            mark_maximized_place(label, false);
        }
    }
    release_restore_mark();
    // Does nothing when the label has an entry. It matters when a query failed above: record_move
    // and record_resize ignore labels without an entry.
    table_.try_emplace(label, EMPTY_GEOMETRY);
    return outcome;
}

// Keeps the latest place in x and y and the one before it in prev. From (100, 80), a maximize
// reported as moves to (-8, -8) and then (0, 0) gives prev (100, 80) after the first and leaves it
// there after the second, because the label is marked by then.
void GeometryTracker::record_move(TrackedWindow& window, PhysicalPoint position) {
    if (restore_under_way()) {
        return;
    }
    const auto found = table_.find(window.label());
    if (found == table_.end()) {
        return;
    }
    const auto minimized = window.is_minimized();
    // An unanswered query is treated like a minimized window: the report is dropped rather than
    // recorded on a guess.
    if (!minimized || *minimized) {
        return;
    }
    const auto maximized = window.is_maximized();
    if (!maximized) {
        return;
    }
    WindowGeometry& entry = found->second;
    // A report of the place already recorded is no move; taking it as one would overwrite the
    // place a maximized window returns to.
    if (entry.x == position.x && entry.y == position.y) {
        return;
    }
    // A move in the normal state always shifts the old place to prev; a maximized one does so just
    // when the recorded place is still a normal one.
    if (!*maximized || !placed_while_maximized_.count(found->first)) {
        entry.prev_x = entry.x;
        entry.prev_y = entry.y;
    }
    entry.x = position.x;
    entry.y = position.y;
    mark_maximized_place(found->first, *maximized);
}

void GeometryTracker::mark_maximized_place(const std::string& label, bool maximized) {
    if (maximized) {
        placed_while_maximized_.insert(label);
    } else {
        placed_while_maximized_.erase(label);
    }
}

void GeometryTracker::record_resize(TrackedWindow& window, PhysicalSize size) {
    if (restore_under_way()) {
        return;
    }
    const auto found = table_.find(window.label());
    if (found == table_.end()) {
        return;
    }
    const auto maximized = window.is_maximized();
    // The size of a maximized window is not recorded, so width and height remain those to go back
    // to.
    if (!maximized || *maximized) {
        return;
    }
    const auto minimized = window.is_minimized();
    if (!minimized || *minimized) {
        return;
    }
    found->second.width = size.width;
    found->second.height = size.height;
}

bool GeometryTracker::record_full_geometry(TrackedWindow& window) {
    const auto found = table_.find(window.label());
    if (found == table_.end()) {
        // A window without an entry, for example after forget_label, has nothing to record, and
        // that is not a failure.
        return true;
    }
    WindowGeometry updated = found->second;
    if (!full_geometry_into(window, updated)) {
        return false;
    }
    found->second = updated;
    return true;
}

bool GeometryTracker::record_windows_for_save(std::span<TrackedWindow* const> windows) {
    // Works on a copy of the whole table, so a query that fails on the third window also discards
    // what was read from the first two. The copy replaces the table once every window has
    // answered.
    GeometryTable updated = table_;
    for (TrackedWindow* window : windows) {
        const auto found = updated.find(window->label());
        if (found == updated.end()) {
            continue;
        }
        if (!full_geometry_into(*window, found->second)) {
            return false;
        }
    }
    table_ = std::move(updated);
    return true;
}

}  // namespace varnelo::core
