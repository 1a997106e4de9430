// The geometry file format, the file itself, and the tracking rules, with a scripted window and
// made-up monitors.

#include <QtTest>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/window_geometry.h"
#include "geometry_test_support.h"

using namespace varnelo::core;
using varnelo::test::describe;
using varnelo::test::geometry;
namespace fs = std::filesystem;

using Monitors = std::vector<MonitorRect>;
// Test data columns carry values as QVariant, so these types must be known to Qt's meta-type
// system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(GeometryTable)
Q_DECLARE_METATYPE(Monitors)

namespace {

// A window that does what it is told, logs the commands, and can be made to fail any one
// operation by name.
class FakeWindow : public TrackedWindow {
public:
    std::string name = "main";
    // The defaults differ from the saved entries in the tests, so a table that shows 640x480 at
    // 10,20 got it from the window and not from its old entry.
    PhysicalSize size{640, 480};
    PhysicalPoint position{10, 20};
    bool maximized = false;
    bool minimized = false;
    std::set<std::string> failing;
    QStringList commands;
    // Called after each command, as a window system that reports synchronously would.
    std::function<void()> after_command;

    std::string label() const override { return name; }
    std::optional<PhysicalSize> inner_size() const override {
        return fails("inner_size") ? std::nullopt : std::optional(size);
    }
    std::optional<PhysicalPoint> outer_position() const override {
        return fails("outer_position") ? std::nullopt : std::optional(position);
    }
    std::optional<bool> is_maximized() const override {
        return fails("is_maximized") ? std::nullopt : std::optional(maximized);
    }
    std::optional<bool> is_minimized() const override {
        return fails("is_minimized") ? std::nullopt : std::optional(minimized);
    }
    bool set_outer_position(PhysicalPoint p) override {
        // Placing or sizing ends the maximized state, so a restore that maximized first and placed
        // afterwards would leave the fake window unmaximized.
        return perform(QStringLiteral("place %1,%2").arg(p.x).arg(p.y), "set_outer_position", [&] {
            maximized = false;
            position = p;
        });
    }
    bool set_inner_size(PhysicalSize s) override {
        return perform(QStringLiteral("size %1x%2").arg(s.width).arg(s.height), "set_inner_size",
                       [&] {
                           maximized = false;
                           size = s;
                       });
    }
    bool maximize() override {
        // Maximizing overwrites the place and size with those of a full screen. A tracker that
        // recorded them during a restore would lose the saved entry, which the test on dropped
        // notifications looks for.
        return perform(QStringLiteral("maximize"), "maximize", [&] {
            maximized = true;
            position = {0, 0};
            size = {1920, 1050};
        });
    }

    // Makes the named operation fail; an empty name leaves every operation working.
    void fail(const QString& operation) {
        if (!operation.isEmpty()) {
            failing.insert(operation.toStdString());
        }
    }

private:
    bool fails(const char* operation) const { return failing.count(operation) > 0; }

    // Logs the command, then carries it out and reports it unless the operation is to fail.
    template <typename Apply>
    bool perform(const QString& command, const char* operation, Apply apply) {
        // The command is logged before the failure check, so a refused operation still appears in
        // the list as the last thing tried; with placing set to fail, the list is place 300,200
        // and nothing else.
        commands << command;
        if (fails(operation)) {
            return false;
        }
        // The state changes first and the callback runs afterwards, so whatever the callback
        // queries sees the new values. A refused operation reports nothing.
        apply();
        if (after_command) {
            after_command();
        }
        return true;
    }
};

// The numbers are x, y, width and height. The far edges lie outside: x runs from 0 to 1919 and y
// from 0 to 1079.
const Monitors ONE_MONITOR = {{0, 0, 1920, 1080}};

// QTemporaryDir removes the directory when it is destroyed, so a TempDir must live as long as the
// files are used. dir_ has to stay declared before path_, because members are initialised in that
// order and path_ is taken from dir_.
class TempDir {
public:
    TempDir() : dir_(), path_(dir_.path().toStdString()) {}
    const fs::path& path() const { return path_; }
    ConfigLocation location() const { return ConfigLocation{path_, "com.example.test"}; }
    // Spells out the place where the tests expect the file: the folder, then the identifier from
    // location(), then the file name. The identifier is repeated here and must match.
    fs::path file() const { return path_ / "com.example.test" / GEOMETRY_FILE_NAME; }

private:
    QTemporaryDir dir_;
    fs::path path_;
};

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test opens it. Binary mode keeps line ends and odd bytes as
    // given.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A literal with embedded NUL bytes, all of it.
template <std::size_t N>
QByteArray with_nul(const char (&text)[N]) {
    // N counts the terminator the compiler adds, hence N - 1: the literal {}\0 is an array of 4
    // and yields 3 bytes. Building from a bare pointer would stop at the first NUL.
    return QByteArray(text, N - 1);
}

// Its ten values are those of e in reading_rules_data. The helper lambdas there search for a
// quoted name, a colon and one blank, so the spacing of this text matters.
const char* const ENTRY_OBJECT =
    R"({"width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2,)"
    R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";

}  // namespace

class TestWindowGeometry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void written_form_data();
    void written_form();
    void reading_rules_data();
    void reading_rules();
    void file_round_trip();
    void load_failures_leave_file_alone_data();
    void load_failures_leave_file_alone();
    void save_failures();
    void restore_decision_data();
    void restore_decision();
    void restore_records_window_without_saved_entry_data();
    void restore_records_window_without_saved_entry();
    void failed_restore_operation_ends_restore_data();
    void failed_restore_operation_ends_restore();
    void notifications_during_restore_are_dropped();
    void restore_mark_can_be_held_by_caller();
    void move_recording_data();
    void move_recording();
    void maximize_reported_as_several_moves();
    void resize_recording_data();
    void resize_recording();
    void full_geometry_recording_data();
    void full_geometry_recording();
    void recording_for_save_is_all_or_nothing();
    void title_bar_reach_data();
    void title_bar_reach();
};

void TestWindowGeometry::written_form_data() {
    QTest::addColumn<GeometryTable>("table");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty table") << GeometryTable{} << QByteArray("{}");

    WindowGeometry main = geometry(1920, 1050, -8, 0, 100, 50, true);
    main.visible = false;
    main.fullscreen = true;
    // settings is listed first but main is expected first: the text follows the sorted order of
    // the table, not that of insertion.
    QTest::newRow("two entries in table order")
        << GeometryTable{{"settings", geometry(520, 640, 700, 200)}, {"main", main}}
        << QByteArray(
               "{\n"
               "  \"main\": {\n"
               "    \"width\": 1920,\n"
               "    \"height\": 1050,\n"
               "    \"x\": -8,\n"
               "    \"y\": 0,\n"
               "    \"prev_x\": 100,\n"
               "    \"prev_y\": 50,\n"
               "    \"maximized\": true,\n"
               "    \"visible\": false,\n"
               "    \"decorated\": true,\n"
               "    \"fullscreen\": true\n"
               "  },\n"
               "  \"settings\": {\n"
               "    \"width\": 520,\n"
               "    \"height\": 640,\n"
               "    \"x\": 700,\n"
               "    \"y\": 200,\n"
               "    \"prev_x\": 0,\n"
               "    \"prev_y\": 0,\n"
               "    \"maximized\": false,\n"
               "    \"visible\": true,\n"
               "    \"decorated\": true,\n"
               "    \"fullscreen\": false\n"
               "  }\n"
               "}");

    // 4294967295 is the largest unsigned 32-bit width, and the two positions are the ends of the
    // signed range. In the label the quote and the backslash are escaped, while the two bytes of
    // the non-ASCII letter are expected unchanged.
    QTest::newRow("extreme values, label needing escapes")
        << GeometryTable{{"a\"b\\c\xC3\xA9",
                          geometry(4294967295u, 0, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max())}}
        << QByteArray(
               "{\n"
               "  \"a\\\"b\\\\c\xC3\xA9\": {\n"
               "    \"width\": 4294967295,\n"
               "    \"height\": 0,\n"
               "    \"x\": -2147483648,\n"
               "    \"y\": 2147483647,\n"
               "    \"prev_x\": 0,\n"
               "    \"prev_y\": 0,\n"
               "    \"maximized\": false,\n"
               "    \"visible\": true,\n"
               "    \"decorated\": true,\n"
               "    \"fullscreen\": false\n"
               "  }\n"
               "}");
}

void TestWindowGeometry::written_form() {
    QFETCH(GeometryTable, table);
    QFETCH(QByteArray, expected);

    const std::string text = write_geometry_text(table);
    QCOMPARE(QByteArray::fromStdString(text), expected);

    // Reading the text back must give an equal table, so the writer and the parser are held to the
    // same format, extreme numbers and escaped labels included.
    const auto back = parse_geometry_text(text);
    QVERIFY(back);
    QVERIFY(*back == table);
}

void TestWindowGeometry::reading_rules_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    // When accepted: the entry "w" as read (the table has no other entry unless noted).
    QTest::addColumn<WindowGeometry>("entry");

    const WindowGeometry e = geometry(800, 600, 10, 20, 1, 2);
    const QByteArray obj = ENTRY_OBJECT;
    // Where a member's scalar value ends in ENTRY_OBJECT.
    auto value_end = [](const QByteArray& text, qsizetype from) {
        // Stops at the first comma or closing brace, so it fits plain numbers and booleans; a
        // nested value or a string with a comma would be cut short. The start must lie inside the
        // object, whose closing brace ends the search at the latest.
        qsizetype end = from;
        while (text[end] != ',' && text[end] != '}') {
            ++end;
        }
        return end;
    };
    auto with = [&](const char* member, const char* value) {
        // The object entry with one member's value replaced.
        QByteArray text = obj;
        // The opening quote belongs to the key, so searching for x does not hit prev_x. Replacing
        // width by -1, for instance, gives an entry that starts with "width": -1 and is otherwise
        // the valid one, so a refusal can be put down to that member.
        const QByteArray key = QByteArray("\"") + member + "\": ";
        const qsizetype at = text.indexOf(key) + key.size();
        text.replace(at, value_end(text, at) - at, value);
        return "{\"w\": " + text + "}";
    };
    auto without = [&](const char* member) {
        QByteArray text = obj;
        const QByteArray key = QByteArray("\"") + member + "\": ";
        const qsizetype at = text.indexOf(key);
        const qsizetype end = value_end(text, at);
        text.remove(at, end - at + (text[end] == ',' ? 2 : 0));
        return "{\"w\": " + text + "}";
    };

    // The object form names its members, while the array form in the next row gives the same ten
    // values by position: width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
    // fullscreen. Both must read as the same entry.
    QTest::newRow("object entry") << "{\"w\": " + obj + "}" << true << e;
    QTest::newRow("array entry")
        << QByteArray("{\"w\": [800, 600, 10, 20, 1, 2, false, true, true, false]}") << true << e;
    QTest::newRow("members in another order")
        << QByteArray(R"({"w": {"fullscreen": false, "decorated": true, "visible": true,)"
                      R"( "maximized": false, "prev_y": 2, "prev_x": 1, "y": 20, "x": 10,)"
                      R"( "height": 600, "width": 800}})")
        << true << e;
    // Chopping the closing brace leaves the object open for more members. Width with a capital is
    // a different name from width, so its string value is no type error.
    QTest::newRow("extra members of any kind ignored")
        << "{\"w\": " + obj.chopped(1) +
               R"(, "theme": {"a": [1, {"b": null}]}, "Width": "x", "zoom": 1.5})" + "}"
        << true << e;
    QTest::newRow("white space around the object")
        << " \t\r\n{\"w\": " + obj + "}\n\r\t " << true << e;
    QTest::newRow("other booleans kept")
        << QByteArray("{\"w\": [800, 600, 10, 20, 1, 2, false, false, false, true]}") << true
        << [&] {
               WindowGeometry g = e;
               g.visible = false;
               g.decorated = false;
               g.fullscreen = true;
               return g;
           }();
    QTest::newRow("largest values") << with("width", "4294967295") << true << [&] {
        WindowGeometry g = e;
        g.width = 4294967295u;
        return g;
    }();
    QTest::newRow("smallest position") << with("x", "-2147483648") << true << [&] {
        WindowGeometry g = e;
        g.x = std::numeric_limits<std::int32_t>::min();
        return g;
    }();
    QTest::newRow("negative zero is zero") << with("y", "-0") << true << [&] {
        WindowGeometry g = e;
        g.y = 0;
        return g;
    }();
    // Well-formed JSON that the reader would refuse, where the file only skips it.
    const QByteArray ignored_start = "{\"w\": " + obj.chopped(1);
    // 1e999 does not fit a double and the second number is an integer of 401 digits. Since neither
    // member is used, their values must not decide whether the file is accepted; the same 1e999 as
    // a width is refused further down.
    QTest::newRow("number beyond a double in an ignored member")
        << ignored_start + R"(, "zoom": 1e999, "scale": -1)" + QByteArray(400, '0') + "}}" << true
        << e;
    // In the raw string the escapes reach the parser as text. The first two names are halves of a
    // surrogate pair without their partner, the third is a complete pair.
    QTest::newRow("lone surrogate in an ignored member's name")
        << ignored_start + R"(, "\ud800": 1, "\udbff": 2, "\udbfe\udc00": 3})" + "}" << true << e;
    QTest::newRow("lone surrogate in an ignored member's value")
        << ignored_start + R"(, "note": ["a\udc00", "\ud800\u0041"]})" + "}" << true << e;
    // An empty table has no entry to compare, so reading_rules handles this text apart and the
    // entry given here is a filler.
    QTest::newRow("empty object is an empty table") << QByteArray("{}") << true << WindowGeometry{};
    // A parser that called itself once per bracket could exhaust the stack on 200000 levels, even
    // though the member is ignored.
    QTest::newRow("deeply nested extra member")
        << "{\"w\": " + obj.chopped(1) + ", \"deep\": " + QByteArray(200000, '[') +
               QByteArray(200000, ']') + "}}"
        << true << e;

    const WindowGeometry none{};
    QTest::newRow("missing prev_x") << without("prev_x") << false << none;
    QTest::newRow("missing prev_y") << without("prev_y") << false << none;
    QTest::newRow("missing fullscreen") << without("fullscreen") << false << none;
    QTest::newRow("name differs in case")
        << "{\"w\": " + QByteArray(obj).replace("\"x\":", "\"X\":") + "}" << false << none;
    // Each of these four values lies one step outside its range: widths go from 0 to 4294967295,
    // positions from -2147483648 to 2147483647. They complement the limits accepted above and in
    // written_form, so a bound that is off by one shows.
    QTest::newRow("negative width") << with("width", "-1") << false << none;
    QTest::newRow("width above 32 bits") << with("width", "4294967296") << false << none;
    QTest::newRow("x above int32") << with("x", "2147483648") << false << none;
    QTest::newRow("x below int32") << with("x", "-2147483649") << false << none;
    QTest::newRow("huge number") << with("height", "123456789012345678901234567890") << false
                                 << none;
    // 800.0 and 8e2 both equal 800, but an integer member takes plain integer notation, so the
    // value alone does not decide.
    QTest::newRow("integral float") << with("width", "800.0") << false << none;
    QTest::newRow("exponent") << with("width", "8e2") << false << none;
    QTest::newRow("number as string") << with("width", "\"800\"") << false << none;
    QTest::newRow("null width") << with("width", "null") << false << none;
    // Nothing is converted between numbers, booleans and strings, not even the common 0 and 1 for
    // false and true.
    QTest::newRow("boolean as 0") << with("maximized", "0") << false << none;
    QTest::newRow("boolean as 1") << with("visible", "1") << false << none;
    QTest::newRow("boolean as string") << with("decorated", "\"true\"") << false << none;
    QTest::newRow("integer as boolean") << with("x", "true") << false << none;
    QTest::newRow("number beyond a double as width") << with("width", "1e999") << false << none;
    QTest::newRow("negative number beyond a double as x") << with("x", "-1e400") << false << none;
    QTest::newRow("number beyond a double in an array entry")
        << QByteArray("{\"w\": [800, 600, 1e999, 20, 1, 2, false, true, true, false]}") << false
        << none;
    // A label becomes a key of the table and has to be valid text, unlike the name of an ignored
    // member, where a lone surrogate passes.
    QTest::newRow("lone surrogate in a label")
        << "{\"w\": " + obj + ", \"\\ud800\": " + obj + "}" << false << none;
    // Each name would pass once, as the accepted rows show; the repetition is what makes the file
    // invalid.
    QTest::newRow("same lone surrogate twice in an ignored member's names")
        << "{\"w\": " + obj.chopped(1) + R"(, "\ud800": 1, "\ud800": 2})" + "}" << false << none;
    // The array form works by position, so nine or eleven values are refused instead of filling
    // the gap or dropping the surplus.
    QTest::newRow("array of nine")
        << QByteArray("{\"w\": [800, 600, 10, 20, 1, 2, false, true, true]}") << false << none;
    QTest::newRow("array of eleven")
        << QByteArray("{\"w\": [800, 600, 10, 20, 1, 2, false, true, true, false, 0]}") << false
        << none;
    QTest::newRow("array with a bad value")
        << QByteArray("{\"w\": [800, 600, 10, 20, 1, 2, 0, true, true, false]}") << false << none;
    QTest::newRow("entry is a number") << QByteArray("{\"w\": 1}") << false << none;
    QTest::newRow("entry is null") << QByteArray("{\"w\": null}") << false << none;
    // mid(6) cuts the six characters before the inner object and chopped(1) the outer brace, which
    // leaves the bare entry without x for the label v. The valid w must not be kept when v is bad.
    QTest::newRow("one bad entry spoils all")
        << "{\"w\": " + obj + ", \"v\": " + without("x").mid(6).chopped(1) + "}" << false << none;
    QTest::newRow("text after the object") << "{\"w\": " + obj + "} x" << false << none;
    QTest::newRow("second object") << QByteArray("{}{}") << false << none;
    QTest::newRow("comma after the object") << QByteArray("{},") << false << none;
    // The NUL and what follows must reach the parser; one that worked with terminated strings
    // would see just {} and accept it.
    QTest::newRow("NUL after the object") << with_nul("{}\0") << false << none;
    QTest::newRow("NUL and text after the object") << with_nul("{}\0{\"w\": 1}") << false << none;
    QTest::newRow("NUL inside a label") << with_nul("{\"w\0\": 1}") << false << none;
    QTest::newRow("top-level array")
        << QByteArray("[[800, 600, 10, 20, 1, 2, false, true, true, false]]") << false << none;
    QTest::newRow("top-level null") << QByteArray("null") << false << none;
    QTest::newRow("top-level string") << QByteArray("\"{}\"") << false << none;
    QTest::newRow("empty text") << QByteArray("") << false << none;
    QTest::newRow("white space only") << QByteArray(" \n") << false << none;
    QTest::newRow("truncated") << ("{\"w\": " + obj).chopped(3) << false << none;
    QTest::newRow("deep nesting never closed")
        << "{\"w\": " + QByteArray(200000, '[') << false << none;
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"w\": " + obj + "}" << false << none;
    QTest::newRow("comment") << "/* saved */ {\"w\": " + obj + "}" << false << none;
    QTest::newRow("trailing comma in entry")
        << "{\"w\": " + obj.chopped(1) + ",}}" << false << none;
    QTest::newRow("label not UTF-8") << "{\"w\xFF\": " + obj + "}" << false << none;
    // Both copies carry identical values, yet the file is refused: repetition itself is the error,
    // so there is no rule about which copy wins. The next two rows ask the same of a member and of
    // a name inside ignored data.
    QTest::newRow("repeated label") << "{\"w\": " + obj + ", \"w\": " + obj + "}" << false << none;
    QTest::newRow("repeated member") << with("x", "10, \"x\": 10") << false << none;
    QTest::newRow("repeated name in an ignored member")
        << "{\"w\": " + obj.chopped(1) + R"(, "extra": {"a": 1, "a": 2}})" + "}" << false << none;
}

void TestWindowGeometry::reading_rules() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(WindowGeometry, entry);

    const auto table = parse_geometry_text(std::string_view(text.constData(), text.size()));
    QCOMPARE(table.has_value(), accepted);
    if (!accepted) {
        return;
    }
    if (text.trimmed() == "{}") {
        QVERIFY(table->empty());
        return;
    }
    QCOMPARE(table->size(), std::size_t{1});
    QCOMPARE(describe(table->at("w")), describe(entry));
}

void TestWindowGeometry::file_round_trip() {
    TempDir dir;
    const GeometryTable table{{"main", geometry(1024, 700, 5, 6, 7, 8, true)},
                              {"settings", geometry(500, 600, 30, 40)}};

    // Nothing there yet: empty, and loading creates nothing.
    QVERIFY(load_geometry(dir.location()).empty());
    QVERIFY(!fs::exists(dir.path() / "com.example.test"));

    QVERIFY(save_geometry(dir.location(), table));
    QCOMPARE(QByteArray::fromStdString(read_bytes(dir.file())),
             QByteArray::fromStdString(write_geometry_text(table)));
    QVERIFY(load_geometry(dir.location()) == table);

    // A second save replaces the file as a whole and leaves nothing else in the directory.
    QVERIFY(save_geometry(dir.location(), GeometryTable{}));
    QCOMPARE(read_bytes(dir.file()), std::string("{}"));
    int files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir.file().parent_path())) {
        ++files;
    }
    // A temporary file left behind by the save would raise the count to 2.
    QCOMPARE(files, 1);
}

void TestWindowGeometry::load_failures_leave_file_alone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("window state");
    QTest::newRow("entry without prev_x")
        << QByteArray(R"({"main": {"width": 800, "height": 600, "x": 1, "y": 2, "prev_y": 0,)"
                      R"( "maximized": false, "visible": true, "decorated": true,)"
                      R"( "fullscreen": false}})");
    // The byte C0 never occurs in valid UTF-8; the array of ten values after the label is
    // well-formed, so the label is the one reason to refuse the file.
    QTest::newRow("not UTF-8") << QByteArray("{\"m\xC0\xAF\": [1,1,1,1,1,1,true,true,true,true]}");
    QTest::newRow("empty file") << QByteArray();
    // The file is written by the shell and holds a few hundred bytes; what is far larger came
    // from elsewhere and is not read whole, valid or not.
    QTest::newRow("valid but over 1 MiB")
        << "{\"main\": [1,1,1,1,1,1,true,true,true,true]" + QByteArray(1024 * 1024, ' ') + "}";
}

void TestWindowGeometry::load_failures_leave_file_alone() {
    QFETCH(QByteArray, content);
    TempDir dir;
    write_bytes(dir.file(), content.toStdString());
    QVERIFY(load_geometry(dir.location()).empty());
    QCOMPARE(QByteArray::fromStdString(read_bytes(dir.file())), content);
}

void TestWindowGeometry::save_failures() {
    const GeometryTable table{{"main", geometry(800, 600, 1, 2)}};

    // The per-user folder is unknown.
    QVERIFY(!save_geometry(ConfigLocation{std::nullopt, "com.example.test"}, table));
    QVERIFY(load_geometry(ConfigLocation{std::nullopt, "com.example.test"}).empty());

    // A plain file stands where the directory belongs.
    TempDir dir;
    // With a file of that name in place the directory cannot be created. The save has to report
    // this and leave the foreign file as it is.
    write_bytes(dir.path() / "com.example.test", "occupied");
    QVERIFY(!save_geometry(dir.location(), table));
    QVERIFY(load_geometry(dir.location()).empty());
    QCOMPARE(read_bytes(dir.path() / "com.example.test"), std::string("occupied"));

    // A directory stands where the file belongs: the save fails and the directory stays.
    TempDir other;
    fs::create_directories(other.file());
    QVERIFY(!save_geometry(other.location(), table));
    QVERIFY(fs::is_directory(other.file()));
}

void TestWindowGeometry::restore_decision_data() {
    QTest::addColumn<WindowGeometry>("saved");
    QTest::addColumn<Monitors>("monitors");
    QTest::addColumn<QStringList>("commands");

    const Monitors two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const Monitors left_of_primary = {{-1280, -200, 1280, 1024}, {0, 0, 1920, 1080}};

    // The place is applied when at least one corner of the saved frame lies on a monitor, the size
    // in every row. Right and bottom corners are at x + width and y + height; the rows that follow
    // bring them onto a monitor one at a time.
    QTest::newRow("top-left corner on the monitor") << geometry(800, 600, 100, 50) << ONE_MONITOR
                                                    << QStringList{"place 100,50", "size 800x600"};
    // The right side is at -700 + 800 = 100 and the top at -500, inside a monitor that covers x 0
    // to 199 and y -600 to -401. The bottom, at 100, is below it.
    QTest::newRow("only top-right corner on a monitor")
        << geometry(800, 600, -700, -500) << Monitors{{0, -600, 200, 200}}
        << QStringList{"place -700,-500", "size 800x600"};
    QTest::newRow("only bottom-left corner on a monitor")
        << geometry(800, 600, 1900, -590) << Monitors{{1800, 0, 200, 200}}
        << QStringList{"place 1900,-590", "size 800x600"};
    QTest::newRow("only bottom-right corner on the monitor")
        << geometry(800, 600, -799, -599) << ONE_MONITOR
        << QStringList{"place -799,-599", "size 800x600"};
    // -100 + 100 = 0 is the first column of the monitor and counts; one pixel further left, the
    // corners are at -1 and the place is left out. On the far side 1919 counts and 1920 does not.
    QTest::newRow("right corners on the left edge") << geometry(100, 100, -100, 10) << ONE_MONITOR
                                                    << QStringList{"place -100,10", "size 100x100"};
    QTest::newRow("right corners one pixel left of the left edge")
        << geometry(100, 100, -101, 10) << ONE_MONITOR << QStringList{"size 100x100"};
    QTest::newRow("left corners one pixel inside the right edge")
        << geometry(100, 100, 1919, 10) << ONE_MONITOR
        << QStringList{"place 1919,10", "size 100x100"};
    QTest::newRow("left corners exactly on the right edge")
        << geometry(100, 100, 1920, 10) << ONE_MONITOR << QStringList{"size 100x100"};
    QTest::newRow("top corners exactly on the bottom edge")
        << geometry(100, 100, 10, 1080) << ONE_MONITOR << QStringList{"size 100x100"};
    QTest::newRow("bottom corners on the top edge") << geometry(100, 100, 10, -100) << ONE_MONITOR
                                                    << QStringList{"place 10,-100", "size 100x100"};
    // The corners are at x -40 and 1960 and at y -60 and 1140, all outside, so the place is
    // dropped although the window would cover the whole monitor. The rule asks for corners, not
    // for overlap.
    QTest::newRow("rectangle around the monitor, no corner on it")
        << geometry(2000, 1200, -40, -60) << ONE_MONITOR << QStringList{"size 2000x1200"};
    QTest::newRow("on the second monitor")
        << geometry(800, 600, 2000, 100) << two << QStringList{"place 2000,100", "size 800x600"};
    QTest::newRow("second monitor unplugged")
        << geometry(800, 600, 2000, 100) << ONE_MONITOR << QStringList{"size 800x600"};
    QTest::newRow("monitor at negative coordinates")
        << geometry(800, 600, -1280, -200) << left_of_primary
        << QStringList{"place -1280,-200", "size 800x600"};
    // The bottom is at -300 + 99 = -201, one row above the monitor's top at -200; with a height of
    // 100 it would count.
    QTest::newRow("above the negative monitor's top")
        << geometry(800, 99, -1280, -300) << left_of_primary << QStringList{"size 800x99"};
    QTest::newRow("bottom-right corner at a negative monitor's origin")
        << geometry(1, 50, -1281, -250) << left_of_primary
        << QStringList{"place -1281,-250", "size 1x50"};
    QTest::newRow("no monitor at all")
        << geometry(800, 600, 100, 50) << Monitors{} << QStringList{"size 800x600"};
    QTest::newRow("zero-sized monitor")
        << geometry(800, 600, 0, 0) << Monitors{{0, 0, 0, 0}} << QStringList{"size 800x600"};
    // x + width is 6442450942 here, more than 32 bits hold, so the corner has to be worked out in
    // a wider type.
    QTest::newRow("corners beyond 32 bits")
        << geometry(4294967295u, 4294967295u, 2147483647, 2147483647) << ONE_MONITOR
        << QStringList{"size 4294967295x4294967295"};
    // The window goes to the earlier place 300,200 and not to -4,-4, so that leaving the maximized
    // state can return it there. Maximizing comes last because in FakeWindow placing and sizing
    // would end that state.
    QTest::newRow("maximized: earlier place, size, then maximize")
        << geometry(1000, 700, -4, -4, 300, 200, true) << ONE_MONITOR
        << QStringList{"place 300,200", "size 1000x700", "maximize"};
    QTest::newRow("maximized on an unplugged monitor")
        << geometry(1000, 700, 1924, -4, 2100, 200, true) << ONE_MONITOR
        << QStringList{"size 1000x700", "maximize"};
    // The corner test fails for 5000,5000, so no place is applied although 100,100 would be on the
    // monitor.
    QTest::newRow("maximized, test uses x and y, not the earlier place")
        << geometry(10, 10, 5000, 5000, 100, 100, true) << ONE_MONITOR
        << QStringList{"size 10x10", "maximize"};
    // An entry has to equal the empty record in every member to count as no entry; with one flag
    // different, even zero values are applied as they stand.
    QTest::newRow("differs from the empty record only in a flag") << [] {
        WindowGeometry g;
        g.decorated = false;
        return g;
    }() << ONE_MONITOR << QStringList{"place 0,0", "size 0x0"};
}

void TestWindowGeometry::restore_decision() {
    QFETCH(WindowGeometry, saved);
    QFETCH(Monitors, monitors);
    QFETCH(QStringList, commands);

    GeometryTracker tracker(GeometryTable{{"main", saved}, {"other", geometry(1, 2, 3, 4)}});
    FakeWindow window;
    const RestoreOutcome outcome = tracker.restore_window(window, monitors);

    QCOMPARE(window.commands, commands);
    QVERIFY(outcome.completed);
    QCOMPARE(outcome.position.has_value(), commands.first().startsWith("place"));
    QVERIFY(outcome.size == (PhysicalSize{saved.width, saved.height}));
    QCOMPARE(outcome.maximize, saved.maximized);
    // Applying the entry does not change it, nor any other.
    QCOMPARE(describe(tracker.table().at("main")), describe(saved));
    QCOMPARE(tracker.table().size(), std::size_t{2});
    QVERIFY(!tracker.restore_under_way());
}

void TestWindowGeometry::restore_records_window_without_saved_entry_data() {
    QTest::addColumn<bool>("has_empty_entry");
    QTest::addColumn<bool>("window_maximized");
    QTest::addColumn<QString>("failing_query");
    QTest::addColumn<WindowGeometry>("recorded");

    const WindowGeometry current = geometry(640, 480, 10, 20);
    WindowGeometry current_maximized = current;
    current_maximized.maximized = true;
    QTest::newRow("no entry") << false << false << QString() << current;
    QTest::newRow("empty record") << true << false << QString() << current;
    QTest::newRow("first created maximized") << false << true << QString() << current_maximized;
    // A failed query must not leave half a record: the entry stays empty, so the next restore
    // treats the window as not yet recorded.
    QTest::newRow("size query fails") << false << false << "inner_size" << EMPTY_GEOMETRY;
    QTest::newRow("position query fails") << false << false << "outer_position" << EMPTY_GEOMETRY;
    QTest::newRow("state query fails, empty record kept")
        << true << false << "is_maximized" << EMPTY_GEOMETRY;
}

void TestWindowGeometry::restore_records_window_without_saved_entry() {
    QFETCH(bool, has_empty_entry);
    QFETCH(bool, window_maximized);
    QFETCH(QString, failing_query);
    QFETCH(WindowGeometry, recorded);

    GeometryTable table{{"settings", geometry(1, 1, 1, 1)}};
    if (has_empty_entry) {
        table["main"] = EMPTY_GEOMETRY;
    }
    GeometryTracker tracker(table);
    FakeWindow window;
    window.maximized = window_maximized;
    window.fail(failing_query);
    const RestoreOutcome outcome = tracker.restore_window(window, ONE_MONITOR);

    QVERIFY(window.commands.isEmpty());
    QVERIFY(!outcome.changed_window());
    QCOMPARE(outcome.completed, failing_query.isEmpty());
    QCOMPARE(describe(tracker.table().at("main")), describe(recorded));
    QCOMPARE(describe(tracker.table().at("settings")), describe(geometry(1, 1, 1, 1)));
    QVERIFY(!tracker.restore_under_way());
}

void TestWindowGeometry::failed_restore_operation_ends_restore_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("placing fails") << "set_outer_position" << QStringList{"place 300,200"};
    QTest::newRow("sizing fails") << "set_inner_size"
                                  << QStringList{"place 300,200", "size 1000x700"};
    QTest::newRow("maximizing fails")
        << "maximize" << QStringList{"place 300,200", "size 1000x700", "maximize"};
}

void TestWindowGeometry::failed_restore_operation_ends_restore() {
    QFETCH(QString, failing);
    QFETCH(QStringList, commands);

    const WindowGeometry saved = geometry(1000, 700, 0, 0, 300, 200, true);
    GeometryTracker tracker(GeometryTable{{"main", saved}});
    FakeWindow window;
    window.fail(failing);
    const RestoreOutcome outcome = tracker.restore_window(window, ONE_MONITOR);

    QCOMPARE(window.commands, commands);
    QVERIFY(!outcome.completed);
    QCOMPARE(describe(tracker.table().at("main")), describe(saved));
    // The mark must be lifted after a failure as well; otherwise later moves would be dropped for
    // good, which the move to 50,60 checks.
    QVERIFY(!tracker.restore_under_way());
    // Tracking goes on normally afterwards.
    window.maximized = false;
    tracker.record_move(window, {50, 60});
    QCOMPARE(tracker.table().at("main").x, 50);
}

void TestWindowGeometry::notifications_during_restore_are_dropped() {
    const WindowGeometry saved = geometry(1000, 700, 5, 5, 300, 200, true);
    GeometryTracker tracker(
        GeometryTable{{"main", saved}, {"settings", geometry(400, 300, 40, 30)}});
    FakeWindow window;
    FakeWindow settings;
    settings.name = "settings";
    settings.position = {40, 30};
    settings.size = {400, 300};
    int reports = 0;
    window.after_command = [&] {
        // The restored window and another window report while the restore is under way.
        QVERIFY(tracker.restore_under_way());
        tracker.record_move(window, window.position);
        tracker.record_resize(window, window.size);
        // The second window reports values that differ from its entry by one, so recording any of
        // them would show. The mark covers the whole tracker, not just the window being restored.
        tracker.record_move(settings, {41, 31});
        tracker.record_resize(settings, {401, 301});
        ++reports;
    };
    tracker.restore_window(window, ONE_MONITOR);

    // Placing, sizing and maximizing each report once. The count also shows that the callback ran
    // and that its check passed, since a failed QVERIFY leaves the lambda before the counter goes
    // up.
    QCOMPARE(reports, 3);
    QCOMPARE(describe(tracker.table().at("main")), describe(saved));
    QCOMPARE(describe(tracker.table().at("settings")), describe(geometry(400, 300, 40, 30)));
    QVERIFY(!tracker.restore_under_way());
}

void TestWindowGeometry::restore_mark_can_be_held_by_caller() {
    GeometryTracker tracker(GeometryTable{{"main", geometry(800, 600, 100, 100)}});
    FakeWindow window;
    tracker.hold_restore_mark();
    tracker.restore_window(window, ONE_MONITOR);
    // restore_window sets and lifts a mark of its own, so the caller's has to be counted
    // separately: a plain flag would be cleared by now.
    QVERIFY(tracker.restore_under_way());
    // Late reports of the restore's own requests, as a window system may deliver them.
    tracker.record_move(window, {99, 80});
    tracker.record_resize(window, {802, 625});
    QCOMPARE(describe(tracker.table().at("main")), describe(geometry(800, 600, 100, 100)));

    tracker.release_restore_mark();
    QVERIFY(!tracker.restore_under_way());
    tracker.release_restore_mark();  // an extra release does not go below zero
    tracker.hold_restore_mark();
    // Had the extra release taken the count to -1, this hold would bring it to 0 and the mark
    // would seem absent.
    QVERIFY(tracker.restore_under_way());
    tracker.release_restore_mark();
    tracker.record_move(window, {99, 80});
    // This move is recorded: 100,100 becomes the earlier place. The size is still 800x600, so the
    // resize reported under the mark was dropped and not merely put off.
    QCOMPARE(describe(tracker.table().at("main")), describe(geometry(800, 600, 99, 80, 100, 100)));
}

void TestWindowGeometry::move_recording_data() {
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QString>("failing_query");
    QTest::addColumn<int>("new_x");
    QTest::addColumn<int>("new_y");
    QTest::addColumn<WindowGeometry>("recorded");

    const WindowGeometry before = geometry(800, 600, 100, 50, 7, 8);
    // The place held so far, 100,50, moves into prev_x and prev_y, and the older 7,8 is lost.
    QTest::newRow("normal move") << false << false << QString() << 300 << -20
                                 << geometry(800, 600, 300, -20, 100, 50);
    QTest::newRow("maximized window's move is recorded")
        << false << true << QString() << 0 << 0 << geometry(800, 600, 0, 0, 100, 50);
    QTest::newRow("minimized window's move is ignored")
        << true << false << QString() << -32000 << -32000 << before;
    // If this report were treated as a move, 100,50 would also become the earlier place and 7,8
    // would be lost.
    QTest::newRow("same place reported again")
        << false << false << QString() << 100 << 50 << before;
    QTest::newRow("minimized query fails")
        << false << false << "is_minimized" << 300 << 300 << before;
    QTest::newRow("maximized query fails")
        << false << false << "is_maximized" << 300 << 300 << before;
}

void TestWindowGeometry::move_recording() {
    QFETCH(bool, minimized);
    QFETCH(bool, maximized);
    QFETCH(QString, failing_query);
    QFETCH(int, new_x);
    QFETCH(int, new_y);
    QFETCH(WindowGeometry, recorded);

    GeometryTracker tracker(GeometryTable{{"main", geometry(800, 600, 100, 50, 7, 8)}});
    FakeWindow window;
    window.minimized = minimized;
    window.maximized = maximized;
    window.fail(failing_query);
    tracker.record_move(window, {new_x, new_y});
    QCOMPARE(describe(tracker.table().at("main")), describe(recorded));

    // A window the table does not know is not tracked.
    FakeWindow stranger;
    stranger.name = "stranger";
    tracker.record_move(stranger, {1, 1});
    tracker.record_resize(stranger, {1, 1});
    QCOMPARE(tracker.table().count("stranger"), std::size_t{0});
}

void TestWindowGeometry::maximize_reported_as_several_moves() {
    GeometryTracker tracker(GeometryTable{{"main", geometry(800, 600, 420, 310, 7, 8)}});
    FakeWindow window;
    auto move = [&](bool maximized, PhysicalPoint p) {
        window.maximized = maximized;
        tracker.record_move(window, p);
        return describe(tracker.table().at("main"));
    };
    // The frame first loses its border, then the window jumps into place.
    QCOMPARE(move(true, {419, 309}), describe(geometry(800, 600, 419, 309, 420, 310)));
    // The first move after the change to maximized turned 420,310 into the earlier place; the
    // following ones change x and y alone. Otherwise the passing position 419,309 would be what
    // the window goes back to.
    QCOMPARE(move(true, {0, 0}), describe(geometry(800, 600, 0, 0, 420, 310)));
    // Moved to another monitor while maximized: still the same place to go back to.
    QCOMPARE(move(true, {1920, 0}), describe(geometry(800, 600, 1920, 0, 420, 310)));
    // Back to normal, the usual rule holds again: the last maximized place 1920,0 becomes the
    // earlier one until the next move replaces it.
    QCOMPARE(move(false, {420, 310}), describe(geometry(800, 600, 420, 310, 1920, 0)));
    QCOMPARE(move(false, {421, 311}), describe(geometry(800, 600, 421, 311, 420, 310)));
    QCOMPARE(move(true, {0, 0}), describe(geometry(800, 600, 0, 0, 421, 311)));

    // Restored maximized: the saved earlier place survives moves of the maximized window.
    GeometryTracker restored(GeometryTable{{"main", geometry(700, 500, 0, 0, 250, 150, true)}});
    FakeWindow again;
    // The tracker has to know from this restore that the window is already maximized. If it took
    // the next report for the first maximized move, 0,0 would replace 250,150.
    restored.restore_window(again, ONE_MONITOR);
    QVERIFY(again.maximized);
    restored.record_move(again, {1920, 0});
    QCOMPARE(describe(restored.table().at("main")),
             describe(geometry(700, 500, 1920, 0, 250, 150, true)));

    // Created maximized but not yet shown: its first maximized move keeps the normal place.
    GeometryTracker fresh;
    FakeWindow created;
    created.maximized = true;
    created.position = {560, 240};
    // With no entry, this call records 640x480 at 560,240 with the maximized flag. The move to 0,0
    // then keeps 560,240 as the earlier place, although the window was maximized from the start.
    fresh.restore_window(created, ONE_MONITOR);
    fresh.record_move(created, {0, 0});
    QCOMPARE(describe(fresh.table().at("main")),
             describe(geometry(640, 480, 0, 0, 560, 240, true)));
}

void TestWindowGeometry::resize_recording_data() {
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("restoring");
    QTest::addColumn<QString>("failing_query");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("normal resize") << false << false << false << QString() << true;
    QTest::newRow("maximized") << false << true << false << QString() << false;
    QTest::newRow("minimized") << true << false << false << QString() << false;
    QTest::newRow("restore under way") << false << false << true << QString() << false;
    QTest::newRow("maximized query fails") << false << false << false << "is_maximized" << false;
    QTest::newRow("minimized query fails") << false << false << false << "is_minimized" << false;
}

void TestWindowGeometry::resize_recording() {
    QFETCH(bool, minimized);
    QFETCH(bool, maximized);
    QFETCH(bool, restoring);
    QFETCH(QString, failing_query);
    QFETCH(bool, recorded);

    const WindowGeometry before = geometry(800, 600, 100, 50);
    GeometryTracker tracker(GeometryTable{{"main", before}});
    FakeWindow window;
    window.minimized = minimized;
    window.maximized = maximized;
    window.fail(failing_query);
    if (restoring) {
        tracker.hold_restore_mark();
    }
    // A height of 0 is stored as reported. record_full_geometry, in contrast, keeps the old size
    // when a side is zero.
    tracker.record_resize(window, {1024, 0});
    tracker.record_move(window, {1, 2});

    // The unchanged entry is the right expectation for a minimized window, a failed query and a
    // held mark: these stop the move as well as the resize.
    WindowGeometry expected = before;
    if (recorded) {
        expected = geometry(1024, 0, 1, 2, 100, 50);
    } else if (!restoring && !minimized && failing_query.isEmpty()) {
        expected = geometry(800, 600, 1, 2, 100, 50);  // the move still counts
    }
    QCOMPARE(describe(tracker.table().at("main")), describe(expected));
}

void TestWindowGeometry::full_geometry_recording_data() {
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("failing_query");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<WindowGeometry>("recorded");

    WindowGeometry before = geometry(800, 600, 100, 50, 7, 8, true);
    before.fullscreen = true;  // carried along untouched
    // Copies before and sets what a recording may alter, so prev_x, prev_y and fullscreen are
    // expected to survive in every row.
    auto changed = [&](std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                       bool maximized) {
        WindowGeometry g = before;
        g.width = w;
        g.height = h;
        g.x = x;
        g.y = y;
        g.maximized = maximized;
        return g;
    };
    QTest::newRow("normal window")
        << false << false << 640 << 480 << QString() << true << changed(640, 480, 10, 20, false);
    QTest::newRow("maximized: only the flag")
        << false << true << 1920 << 1050 << QString() << true << changed(800, 600, 100, 50, true);
    QTest::newRow("minimized: flag cleared, place and size kept")
        << true << false << 160 << 30 << QString() << true << changed(800, 600, 100, 50, false);
    // A zero side makes the size as a whole unusable, so 480 is not taken either; the place is
    // judged on its own.
    QTest::newRow("zero width: size kept, place taken")
        << false << false << 0 << 480 << QString() << true << changed(800, 600, 10, 20, false);
    QTest::newRow("zero height: size kept")
        << false << false << 640 << 0 << QString() << true << changed(800, 600, 10, 20, false);
    // before has the maximized flag set and the window is not maximized, so an unchanged flag
    // shows that nothing was written before the failing query.
    QTest::newRow("maximized query fails")
        << false << false << 640 << 480 << "is_maximized" << false << before;
    QTest::newRow("minimized query fails")
        << false << false << 640 << 480 << "is_minimized" << false << before;
    QTest::newRow("size query fails")
        << false << false << 640 << 480 << "inner_size" << false << before;
    QTest::newRow("position query fails")
        << false << false << 640 << 480 << "outer_position" << false << before;
    // For a maximized window the place is not needed, so a position query that would fail does no
    // harm. The flag was set already, so the result equals before.
    QTest::newRow("maximized, position query would fail")
        << false << true << 640 << 480 << "outer_position" << true << before;
}

void TestWindowGeometry::full_geometry_recording() {
    QFETCH(bool, minimized);
    QFETCH(bool, maximized);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, failing_query);
    QFETCH(bool, succeeds);
    QFETCH(WindowGeometry, recorded);

    WindowGeometry before = geometry(800, 600, 100, 50, 7, 8, true);
    before.fullscreen = true;
    GeometryTracker tracker(GeometryTable{{"main", before}});
    FakeWindow window;
    window.minimized = minimized;
    window.maximized = maximized;
    window.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    window.fail(failing_query);
    // Recording while a restore is under way is not held back: a close request is honoured.
    tracker.hold_restore_mark();
    QCOMPARE(tracker.record_full_geometry(window), succeeds);
    QCOMPARE(describe(tracker.table().at("main")), describe(recorded));
}

void TestWindowGeometry::recording_for_save_is_all_or_nothing() {
    const GeometryTable table{{"main", geometry(800, 600, 100, 50)},
                              {"settings", geometry(400, 300, 40, 30)},
                              {"closed", geometry(1, 2, 3, 4)}};
    GeometryTracker tracker(table);
    FakeWindow main;
    FakeWindow settings;
    settings.name = "settings";
    settings.position = {41, 31};
    settings.size = {400, 300};
    FakeWindow unknown;
    unknown.name = "unknown";
    // main comes first in the list and can be read, then settings fails. The table must be
    // unchanged all the same, so the values of main have to wait until the other windows have been
    // read too.
    settings.failing.insert("outer_position");

    std::vector<TrackedWindow*> windows{&main, &settings, &unknown};
    QVERIFY(!tracker.record_windows_for_save(windows));
    QVERIFY(tracker.table() == table);

    settings.failing.clear();
    QVERIFY(tracker.record_windows_for_save(windows));
    QCOMPARE(describe(tracker.table().at("main")), describe(geometry(640, 480, 10, 20)));
    QCOMPARE(describe(tracker.table().at("settings")), describe(geometry(400, 300, 41, 31)));
    // A closed window's entry stays; an unknown window gets none.
    QCOMPARE(describe(tracker.table().at("closed")), describe(geometry(1, 2, 3, 4)));
    QCOMPARE(tracker.table().size(), std::size_t{3});
}

// Whether a saved frame can still be taken by its title bar on the monitors there are now.
void TestWindowGeometry::title_bar_reach_data() {
    QTest::addColumn<WindowGeometry>("saved");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("on the screen") << geometry(800, 600, 100, 100) << true;
    // restore_window would place this frame, since its corner at 5,5 is on the monitor, but the
    // title bar is out of reach.
    QTest::newRow("only the lower right corner on it") << geometry(800, 600, -795, -595) << false;
    // At y = -20 the bar is out of reach, at -10 in the next row it is not: the middle of its
    // height decides, so a bar that is partly cut off can still count.
    QTest::newRow("title bar above the screen") << geometry(800, 600, 100, -20) << false;
    QTest::newRow("title bar half up, its middle on it") << geometry(800, 600, 100, -10) << true;
    // -736 + 800 leaves 64 pixels on the screen, which is enough; the next row leaves 63, which is
    // not.
    QTest::newRow("a grip's width on the left edge") << geometry(800, 600, -736, 0) << true;
    QTest::newRow("less than a grip on the left edge") << geometry(800, 600, -737, 0) << false;
    QTest::newRow("below every screen") << geometry(800, 600, 100, 1080) << false;
    QTest::newRow("on the second screen") << geometry(400, 300, 2000, 10) << true;
    // The window is narrower than those 64 pixels; for it, being on the monitor with its full
    // width is enough.
    QTest::newRow("narrow window wholly on it") << geometry(40, 300, 10, 10) << true;
    // x and y are on the screen, but a maximized window returns to prev_x and prev_y, and
    // -3000,-3000 is on no monitor.
    QTest::newRow("maximized: the place it had before counts")
        << geometry(1920, 1080, 0, 0, -3000, -3000, true) << false;
}

void TestWindowGeometry::title_bar_reach() {
    QFETCH(WindowGeometry, saved);
    QFETCH(bool, reachable);
    const Monitors monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    QCOMPARE(title_bar_on_monitors(saved, monitors), reachable);
}

QTEST_APPLESS_MAIN(TestWindowGeometry)
#include "test_window_geometry.moc"
