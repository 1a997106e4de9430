// The configuration file: what it accepts, what it writes, where it lives, and that a failed save
// never destroys the previous file.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "core/config_location.h"
#include "core/shell_config.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#endif

using namespace varnelo::core;
namespace fs = std::filesystem;

namespace {

// Copies the full length, embedded NULs included, so that comparisons see every byte and a failed
// QCOMPARE can print them.
QByteArray qb(const std::string& s) {
    return QByteArray::fromStdString(s);
}

// Goes through UTF-16 so that a temporary directory with non-ASCII characters in its name survives
// on platforms whose narrow path encoding is not UTF-8.
fs::path to_path(const QString& s) {
    return fs::path(s.toStdU16String());
}

// Points the configuration into the test's own temporary directory. The "roaming" folder is only
// named here, not created, so the code under test has to create it.
ConfigLocation location_in(const QTemporaryDir& dir) {
    ConfigLocation location;
    location.roaming_base = to_path(dir.path()) / "roaming";
    return location;
}

// Spells out the directory independently of config_dir(), so a wrong path there makes the tests
// fail. The "roaming" part must stay the same as in location_in().
QString config_dir_of(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("roaming/") + QString::fromUtf8(APP_IDENTIFIER));
}

// A failing check in here records the failure and returns from this helper, not from the calling
// test.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker differs from any expected content in these tests, so a missing file shows up as a
// readable mismatch and not as an empty file.
QByteArray read_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

// Balanced arrays: nested(2) is "[[]]", and nested(20000) is 40000 bytes of valid JSON.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

// QtTest runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table, and the slot without the suffix then runs once per row.
class TestShellConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reading_rules_data();
    void reading_rules();
    void written_form_data();
    void written_form();
    void round_trip_data();
    void round_trip();
    void save_replaces_whatever_was_there();
    void directory_created_on_every_call();
    void plain_file_where_directory_should_be_data();
    void plain_file_where_directory_should_be();
    void unresolvable_base_data();
    void unresolvable_base();
    void failed_save_keeps_previous_file_data();
    void failed_save_keeps_previous_file();
    void directory_standing_at_the_file_path();
    void save_keeps_permissions_and_links();
    void oversized_file_reads_as_default_data();
    void oversized_file_reads_as_default();
};

// Each row gives the file's bytes and either the record they yield or the fact that they are
// malformed. Names say which rule a row pins down; the same rows drive both the parser and the
// loader.
void TestShellConfig::reading_rules_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("malformed");
    QTest::addColumn<QByteArray>("server_url");
    QTest::addColumn<bool>("kiosk");

    const QByteArray none;
    auto ok = [](const char* name, const QByteArray& bytes, const QByteArray& url, bool kiosk) {
        QTest::newRow(name) << bytes << false << url << kiosk;
    };
    // Rows that must be rejected as a whole. Their server_url and kiosk columns are only fillers,
    // since reading_rules() expects the default record for them.
    auto bad = [&](const char* name, const QByteArray& bytes) {
        QTest::newRow(name) << bytes << true << none << false;
    };

    // Object form.
    ok("written form", "{\n  \"server_url\": \"http://pos:8000\",\n  \"kiosk\": true\n}",
       "http://pos:8000", true);
    ok("compact", R"({"server_url":"http://a","kiosk":false})", "http://a", false);
    ok("kiosk first", R"({"kiosk":true,"server_url":"http://a"})", "http://a", true);
    ok("only server_url", R"({"server_url":"http://a"})", "http://a", false);
    ok("only kiosk", R"({"kiosk":true})", "", true);
    ok("empty object", "{}", "", false);
    // Key matching is exact. Both values have the right type here, so only the spelling of the
    // keys keeps the record at its defaults.
    ok("key differing in case ignored", R"({"Server_URL":"http://a","KIOSK":true})", "", false);
    ok("key with trailing space ignored", R"({"server_url ":"http://a"})", "", false);
    ok("escaped key matches", R"({"server\u005furl":"http://a"})", "http://a", false);
    // Skipped values need only be well-formed. The last number is 2 to the power of 64, one more
    // than an unsigned 64-bit integer holds, and must not cause a failure.
    ok("extra keys of every kind skipped",
       R"({"a":null,"b":[1,{"c":[]}],"server_url":"http://a","d":{"e":"f"},"g":-1.5e10,)"
       R"("h":true,"i":"x","j":0,"k":18446744073709551616})",
       "http://a", false);
    // 1e999 is beyond the range of a double (about 1.8e308). Under an ignored key only the
    // number's grammar counts, so converting it and failing on overflow would lose a good record.
    ok("huge number under extra key", R"({"big":1e999,"server_url":"http://a"})", "http://a",
       false);
    ok("huge negative integer under extra key",
       "{\"big\":-1" + QByteArray(400, '0') + ",\"kiosk\":true}", "", true);
    ok("tiny number under extra key", R"({"small":1e-999,"kiosk":true})", "", true);
    ok("number near the largest double", R"({"n":1.7976931348623157e308,"kiosk":true})", "", true);
    // Duplicates matter only among the keys of the top-level object; compare "duplicate extra key"
    // below, which is rejected.
    ok("duplicate keys inside a skipped value", R"({"x":{"a":1,"a":2},"server_url":"http://a"})",
       "http://a", false);
    // 20000 levels would strain a reader that recurses once per level, so skipping must not depend
    // on the call stack or stop at a small depth limit.
    ok("deep nesting under extra key", "{\"x\":" + nested(20000) + ",\"kiosk\":true}", "", true);
    ok("JSON white space around", " \t\r\n{\"kiosk\":true}\n\r\t ", "", true);
    ok("white space between tokens", "{ \"kiosk\" :\n true , \"server_url\"\t:\"u\" }", "u", true);
    ok("escapes decoded", R"({"server_url":"a\"b\\c\/d\b\f\n\r\t\u00e9\u0000z"})",
       QByteArray("a\"b\\c/d\b\f\n\r\t\xC3\xA9\0z", 16), false);
    // The two halves combine into one character: 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which
    // is four bytes in UTF-8.
    ok("surrogate pair escape", R"({"server_url":"\ud83d\ude00"})", "\xF0\x9F\x98\x80", false);
    // A lone surrogate has no UTF-8 form, yet in a key that is merely skipped it is no error. Only
    // text that ends up in server_url has to be encodable.
    ok("lone surrogates in extra keys", R"({"\ud800":1,"\udbff":2,"a\udc00":3,"kiosk":true})", "",
       true);
    ok("lone surrogate key beside the private-use character it stands for",
       R"({"\ud800":1,"\udbfe\udc00":2,"server_url":"http://a"})", "http://a", false);
    ok("lone surrogates in a skipped value", R"({"x":["\udc00","\ud800\u0041"],"kiosk":true})", "",
       true);
    ok("lone surrogate in a nested key", R"({"x":{"\ud800":1,"\ud800":2},"kiosk":true})", "", true);
    ok("raw non-ASCII", "{\"server_url\":\"http://kass\xC3\xA9:8000\"}", "http://kass\xC3\xA9:8000",
       false);
    ok("empty server_url", R"({"server_url":"","kiosk":true})", "", true);

    // Array form.
    ok("array of both", R"(["http://a",true])", "http://a", true);
    ok("array of one", R"(["http://a"])", "http://a", false);
    ok("empty array", "[]", "", false);
    bad("array with third element", R"(["http://a",true,null])");
    bad("array with kiosk first", R"([true])");
    bad("array with null url", R"([null,true])");
    bad("array with string kiosk", R"(["http://a","true"])");
    bad("array with nested array", R"([["http://a"]])");

    // Wrong types: the whole record is lost.
    bad("kiosk as string", R"({"server_url":"http://a","kiosk":"true"})");
    // No conversion between types takes place, and the valid server_url beside the bad value is
    // not salvaged.
    bad("kiosk as number", R"({"server_url":"http://a","kiosk":1})");
    bad("kiosk null", R"({"server_url":"http://a","kiosk":null})");
    // The same number is harmless under an extra key; here it fails because kiosk must be a
    // boolean.
    bad("kiosk huge number", R"({"server_url":"http://a","kiosk":1e999})");
    // An explicit null is a wrong type, unlike an absent key, which gives the default.
    bad("server_url null", R"({"server_url":null,"kiosk":true})");
    bad("server_url number", R"({"server_url":8000})");
    bad("server_url object", R"({"server_url":{"host":"a"}})");
    bad("server_url array", R"({"server_url":["http://a"]})");

    // Duplicates.
    bad("duplicate server_url", R"({"server_url":"http://a","server_url":"http://b"})");
    // Repetition alone is the error, even where both values agree and no choice between them would
    // be needed.
    bad("duplicate kiosk with same value", R"({"kiosk":true,"kiosk":true})");
    // The reader therefore has to remember the names of unknown top-level keys too, not just those
    // of the two fields.
    bad("duplicate extra key", R"({"x":1,"server_url":"http://a","x":1})");
    bad("duplicate through an escape", R"({"server_url":"http://a","server\u005furl":"b"})");

    // Other top-level values and broken text.
    bad("top-level string", R"("http://a")");
    bad("top-level number", "1");
    bad("top-level true", "true");
    bad("top-level null", "null");
    bad("empty file", "");
    bad("only white space", " \n\t");
    bad("byte-order mark", "\xEF\xBB\xBF{\"server_url\":\"http://a\"}");
    // JSON white space is space, tab, line feed and carriage return only. A check built on
    // isspace() would wrongly let this row and the next one through.
    bad("form feed around", "\f{}");
    bad("vertical tab around", "{}\v");
    bad("no-break space around", "\xC2\xA0{}");
    bad("trailing text", R"({"server_url":"http://a"}x)");
    bad("two values", "{}{}");
    bad("trailing comment", "{} // note");
    bad("comment inside", "{/* c */\"kiosk\":true}");
    bad("trailing comma", R"({"server_url":"http://a",})");
    bad("single quotes", "{'server_url':'http://a'}");
    bad("unquoted key", "{server_url:\"http://a\"}");
    bad("leading zero", R"({"n":01,"kiosk":true})");
    bad("NaN", R"({"n":NaN})");
    bad("truncated", R"({"server_url":"http://a")");
    // The explicit length keeps the NUL in the input. Built from the C string alone, the array
    // would be "{}", which is valid.
    bad("NUL after value", QByteArray("{}\0", 3));
    // 14 bytes of valid object, the NUL and 4 bytes of text make 19. A reader that stops at the
    // NUL would accept this.
    bad("NUL before trailing text", QByteArray("{\"kiosk\":true}\0junk", 19));
    bad("raw NUL in string", QByteArray("{\"server_url\":\"a\0b\"}", 20));
    bad("raw control character in string", "{\"server_url\":\"a\tb\"}");
    // Unlike in a skipped value, the surrogate would have to be stored in server_url, which is
    // UTF-8 and cannot hold it.
    bad("lone surrogate escape", R"({"server_url":"\ud800"})");
    bad("lone surrogate before another escape", R"({"server_url":"\ud800\u0041"})");
    bad("lone surrogate in array form", R"(["http://a\udfff",true])");
    // Tolerated once, a lone surrogate key still has an identity: the second occurrence must be
    // recognised as the same name.
    bad("same lone surrogate key twice", R"({"\ud800":1,"kiosk":true,"\ud800":2})");
    bad("invalid escape", R"({"server_url":"\x41"})");

    // Not UTF-8, wherever it stands.
    bad("invalid byte in server_url", "{\"server_url\":\"\xFF\"}");
    // C0 AF is a two-byte spelling of "/", which UTF-8 allows only as the single byte 2F.
    bad("overlong encoding", "{\"server_url\":\"\xC0\xAF\"}");
    // These bytes would decode to U+D800, a surrogate, which UTF-8 excludes.
    bad("encoded surrogate", "{\"server_url\":\"\xED\xA0\x80\"}");
    // These bytes would decode to U+110000, one past the last code point.
    bad("beyond U+10FFFF", "{\"server_url\":\"\xF4\x90\x80\x80\"}");
    bad("cut-short sequence", "{\"server_url\":\"\xE2\x82\"}");
    // Encoding is checked in skipped values as well, so ignoring a key does not excuse its bytes.
    bad("invalid byte under extra key", "{\"x\":\"\xFE\",\"kiosk\":true}");
    bad("Latin-1 text", "{\"server_url\":\"kass\xE9\"}");
}

// Runs each row twice: straight through parse_config_text(), which tells malformed text from a
// valid default record, and through load_config(), which returns the default record in both cases.
void TestShellConfig::reading_rules() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, malformed);
    QFETCH(QByteArray, server_url);
    QFETCH(bool, kiosk);
    const ShellConfig expected{server_url.toStdString(), kiosk};

    // The size is passed explicitly so that bytes after a NUL reach the parser.
    const auto parsed = parse_config_text(std::string_view(bytes.constData(), bytes.size()));
    QCOMPARE(!parsed.has_value(), malformed);
    if (parsed) {
        QCOMPARE(qb(parsed->server_url), server_url);
        QCOMPARE(parsed->kiosk, kiosk);
    }

    // The same bytes through a real file give the record, or the default one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    write_bytes(config_dir_of(dir) + "/config.json", bytes);
    const ShellConfig loaded = load_config(location_in(dir));
    QVERIFY(loaded == (malformed ? ShellConfig{} : expected));
}

// The written column is the exact file content, indented by two spaces and without a final
// newline; the compact column is the same record on one line. Both must escape the same
// characters.
void TestShellConfig::written_form_data() {
    QTest::addColumn<QByteArray>("server_url");
    QTest::addColumn<bool>("kiosk");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("compact");

    QTest::newRow("default") << QByteArray() << false
                             << QByteArray("{\n  \"server_url\": \"\",\n  \"kiosk\": false\n}")
                             << QByteArray(R"({"server_url":"","kiosk":false})");
    QTest::newRow("address, kiosk")
        << QByteArray("http://192.168.1.20:8000") << true
        << QByteArray("{\n  \"server_url\": \"http://192.168.1.20:8000\",\n  \"kiosk\": true\n}")
        << QByteArray(R"({"server_url":"http://192.168.1.20:8000","kiosk":true})");
    QTest::newRow("quote and backslash")
        << QByteArray(R"(a"b\c)") << false
        << QByteArray("{\n  \"server_url\": \"a\\\"b\\\\c\",\n  \"kiosk\": false\n}")
        << QByteArray(R"({"server_url":"a\"b\\c","kiosk":false})");
    QTest::newRow("short escapes")
        << QByteArray("\b\t\n\f\r") << false
        << QByteArray("{\n  \"server_url\": \"\\b\\t\\n\\f\\r\",\n  \"kiosk\": false\n}")
        << QByteArray(R"({"server_url":"\b\t\n\f\r","kiosk":false})");
    QTest::newRow("other control characters")
        << QByteArray("\x01\x0b\x1f", 3) + QByteArray(1, '\0') << false
        << QByteArray(
               "{\n  \"server_url\": \"\\u0001\\u000b\\u001f\\u0000\",\n  \"kiosk\": false\n}")
        << QByteArray(R"({"server_url":"\u0001\u000b\u001f\u0000","kiosk":false})");
    // JSON requires escapes only below 0x20, besides the quote and the backslash, so 0x7F stays as
    // it is.
    QTest::newRow("delete is not escaped")
        << QByteArray("a\x7f") << false
        << QByteArray("{\n  \"server_url\": \"a\x7f\",\n  \"kiosk\": false\n}")
        << QByteArray("{\"server_url\":\"a\x7f\",\"kiosk\":false}");
    QTest::newRow("solidus and non-ASCII unescaped")
        << QByteArray("http://kass\xC3\xA9.example/\xE2\x82\xAC/\xF0\x9F\x98\x80") << false
        << QByteArray(
               "{\n  \"server_url\": \"http://kass\xC3\xA9.example/\xE2\x82\xAC/"
               "\xF0\x9F\x98\x80\",\n  \"kiosk\": false\n}")
        << QByteArray(
               "{\"server_url\":\"http://kass\xC3\xA9.example/\xE2\x82\xAC/"
               "\xF0\x9F\x98\x80\",\"kiosk\":false}");
    // U+2028 and U+2029 are line terminators in some contexts but legal unescaped in a JSON
    // string.
    QTest::newRow("line separators unescaped")
        << QByteArray("\xE2\x80\xA8\xE2\x80\xA9") << false
        << QByteArray("{\n  \"server_url\": \"\xE2\x80\xA8\xE2\x80\xA9\",\n  \"kiosk\": false\n}")
        << QByteArray("{\"server_url\":\"\xE2\x80\xA8\xE2\x80\xA9\",\"kiosk\":false}");
    // A record is UTF-8 text; a stray byte from elsewhere must not make the file unreadable.
    QTest::newRow("stray byte replaced") << QByteArray(
                                                "a\xFF"
                                                "b")
                                         << false
                                         << QByteArray(
                                                "{\n  \"server_url\": \"a\xEF\xBF\xBD"
                                                "b\",\n  \"kiosk\": false\n}")
                                         << QByteArray(
                                                "{\"server_url\":\"a\xEF\xBF\xBD"
                                                "b\",\"kiosk\":false}");
}

// Checks both formatters directly, then that save_config() puts exactly the text of
// write_config_text() on disk, with no newline translation or added bytes.
void TestShellConfig::written_form() {
    QFETCH(QByteArray, server_url);
    QFETCH(bool, kiosk);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, compact);
    const ShellConfig config{server_url.toStdString(), kiosk};

    QCOMPARE(qb(write_config_text(config)), written);
    QCOMPARE(qb(config_to_compact_json(config)), compact);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto saved = save_config(location_in(dir), config);
    QVERIFY2(saved.ok(), saved.error().c_str());
    QCOMPARE(read_bytes(config_dir_of(dir) + "/config.json"), written);
}

// Each address here is valid UTF-8. A stray byte would not survive the trip, because writing
// replaces it: a, FF, b is stored as a, U+FFFD, b.
void TestShellConfig::round_trip_data() {
    QTest::addColumn<QByteArray>("server_url");
    QTest::addColumn<bool>("kiosk");

    QByteArray every_control;
    for (int c = 0; c < 0x20; ++c) {
        every_control += static_cast<char>(c);
    }
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("plain kiosk") << QByteArray("http://localhost:8000") << true;
    QTest::newRow("quote") << QByteArray(R"(http://a"b)") << false;
    // Ends in backslashes, so a missing escape would swallow the closing quote in the file.
    QTest::newRow("backslash") << QByteArray(R"(http://a\b\\)") << true;
    QTest::newRow("every control character") << every_control << false;
    QTest::newRow("non-ASCII")
        << QByteArray("https://\xD0\xBA\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0.example/\xF0\x9F\x98\x80")
        << true;
    // The literal is split because "c" is a hex digit and would otherwise be read as part of the
    // \x80 escape. The three bytes before it are U+3000, a wide space that must not be trimmed or
    // normalised.
    QTest::newRow("inner white space") << QByteArray(
                                              "http://a b\xE3\x80\x80"
                                              "c")
                                       << false;
}

void TestShellConfig::round_trip() {
    QFETCH(QByteArray, server_url);
    QFETCH(bool, kiosk);
    const ShellConfig config{server_url.toStdString(), kiosk};

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto location = location_in(dir);
    const auto saved = save_config(location, config);
    QVERIFY2(saved.ok(), saved.error().c_str());
    const ShellConfig loaded = load_config(location);
    QCOMPARE(qb(loaded.server_url), server_url);
    QCOMPARE(loaded.kiosk, kiosk);

    const QByteArray file = read_bytes(config_dir_of(dir) + "/config.json");
    // A byte-order mark would make the file unreadable to load_config(), which rejects one.
    QVERIFY(!file.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!file.endsWith('\n'));
    QVERIFY(!file.contains('\r'));
    // One line break after the opening brace and one after each member. The row with every control
    // character would raise the count if a line feed in the address were written raw.
    QCOMPARE(file.count('\n'), 3);
}

// The old file has an extra key, CRLF line ends and over 5000 bytes. Saving neither merges with it
// nor keeps its layout, and the shorter new text must not leave a tail of the old one behind.
void TestShellConfig::save_replaces_whatever_was_there() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto location = location_in(dir);
    const QString file = config_dir_of(dir) + "/config.json";
    write_bytes(file,
                "{\r\n    \"note\": \"keep me?\",\r\n    \"server_url\": \"http://old\",\r\n"
                "    \"kiosk\": true\r\n}\r\n\r\n" +
                    QByteArray(5000, ' '));
    // Makes sure the old file was readable, so the change seen below comes from the save.
    QCOMPARE(load_config(location), (ShellConfig{"http://old", true}));

    QVERIFY(save_config(location, ShellConfig{"http://new", false}).ok());
    QCOMPARE(read_bytes(file),
             QByteArray("{\n  \"server_url\": \"http://new\",\n  \"kiosk\": false\n}"));
    // Nothing else is left behind in the directory.
    QCOMPARE(
        QDir(config_dir_of(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"config.json"});
}

void TestShellConfig::directory_created_on_every_call() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ConfigLocation location;
    // Several levels are missing, the base folder included, so creating just the last directory
    // would not be enough.
    location.roaming_base = to_path(dir.path()) / "not" / "there" / "yet";
    const fs::path expected_dir = *location.roaming_base / APP_IDENTIFIER;

    // Even a load that finds nothing to read creates the directory.
    QCOMPARE(load_config(location), ShellConfig{});
    QVERIFY(fs::is_directory(expected_dir));

    // A count above zero proves that the previous call had created the tree, and the next call
    // starts without it again.
    QVERIFY(fs::remove_all(to_path(dir.path()) / "not") > 0);
    const auto path = config_file_path(location);
    QVERIFY(path.ok());
    QCOMPARE(path.value(), expected_dir / "config.json");
    QVERIFY(fs::is_directory(expected_dir));
    // Asking for the path prepares the directory but does not create the file.
    QVERIFY(!fs::exists(path.value()));

    QVERIFY(fs::remove_all(to_path(dir.path()) / "not") > 0);
    QVERIFY(save_config(location, ShellConfig{"http://a", true}).ok());
    QCOMPARE(load_config(location), (ShellConfig{"http://a", true}));
}

void TestShellConfig::plain_file_where_directory_should_be_data() {
    QTest::addColumn<QString>("blocked");  // relative to the roaming base's parent
    QTest::newRow("at the application directory")
        << QStringLiteral("roaming/") + QString::fromUtf8(APP_IDENTIFIER);
    QTest::newRow("at the roaming folder") << QStringLiteral("roaming");
}

// A plain file blocks the directory, either at its own path or at its parent's. Loading falls back
// to the defaults without reporting anything, while saving and config_file_path() return the same
// error.
void TestShellConfig::plain_file_where_directory_should_be() {
    QFETCH(QString, blocked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto location = location_in(dir);
    // A valid record with non-default values, so that reading the obstacle itself as the
    // configuration would be noticed.
    const QByteArray in_the_way = R"({"server_url":"http://a","kiosk":true})";
    write_bytes(dir.filePath(blocked), in_the_way);

    QCOMPARE(load_config(location), ShellConfig{});

    const QByteArray prefix = "cannot create config dir: ";
    const auto saved = save_config(location, ShellConfig{"http://a", true});
    QVERIFY(!saved.ok());
    QVERIFY2(qb(saved.error()).startsWith(prefix), saved.error().c_str());
    // Beyond the prefix there has to be a real description, not just a stray character or two.
    QVERIFY2(qb(saved.error()).size() > prefix.size() + 3, saved.error().c_str());
    QCOMPARE(qb(config_file_path(location).error()), qb(saved.error()));
#ifdef Q_OS_UNIX
    // Both rows expect "not a directory", also where the file stands at the last path component,
    // for which a bare mkdir() would report that it exists.
    QCOMPARE(qb(saved.error()), prefix + qb(std::generic_category().message(ENOTDIR)));
#endif
    // The file in the way is not touched.
    QCOMPARE(read_bytes(dir.filePath(blocked)), in_the_way);
}

void TestShellConfig::unresolvable_base_data() {
    QTest::addColumn<bool>("empty_path");
    QTest::newRow("no folder") << false;
    QTest::newRow("empty folder path") << true;
}

void TestShellConfig::unresolvable_base() {
    QFETCH(bool, empty_path);
    ConfigLocation location;
    if (empty_path) {
        // The base is set but empty. It has to be treated like a missing one; joined with the
        // identifier it would give a relative path, and the file would land in the current working
        // directory.
        location.roaming_base = fs::path();
    }
    // Loading hides the failure behind the default record. Only the calls that return an Expected
    // name the reason, and all three give the same text.
    QCOMPARE(load_config(location), ShellConfig{});
    const auto saved = save_config(location, ShellConfig{"http://a", true});
    QVERIFY(!saved.ok());
    QCOMPARE(qb(saved.error()), QByteArray("cannot resolve config dir: unknown path"));
    QCOMPARE(qb(config_dir(location).error()),
             QByteArray("cannot resolve config dir: unknown path"));
    QCOMPARE(qb(config_file_path(location).error()),
             QByteArray("cannot resolve config dir: unknown path"));
}

void TestShellConfig::failed_save_keeps_previous_file_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("file size limit reached mid-write") << QStringLiteral("size-limit");
}

// Saves one record, makes the next save fail part-way, then checks that the first is intact byte
// for byte and that no partial or temporary file remains beside it.
void TestShellConfig::failed_save_keeps_previous_file() {
#ifndef Q_OS_UNIX
    QSKIP("the obstacles used here are POSIX ones");
#else
    QFETCH(QString, obstacle);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto location = location_in(dir);
    const ShellConfig old_config{"http://old-server:8000", true};
    QVERIFY(save_config(location, old_config).ok());
    const QString file = config_dir_of(dir) + "/config.json";
    const QByteArray old_bytes = read_bytes(file);
    const ShellConfig new_config{"http://a-much-longer-new-server-address.example:9000", false};

    Expected<void> saved;
    int expected_errno = 0;
    if (obstacle == "size-limit") {
        // Works for root too: the limit stops the write after a few bytes, as a full disk would.
        rlimit old_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        rlimit small = old_limit;
        // 20 bytes end right after the first letter of the address: 18 up to the space after the
        // colon, then the quote and "h". Writing straight into the old file would leave it cut off
        // there.
        small.rlim_cur = 20;
        // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
        // and the save can report it.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        saved = save_config(location, new_config);
        // The limit and the handler are put back before any check on the result, because a failing
        // check returns at once and would leave the limit in force for later tests. The limit goes
        // first, so that no write meets it with the default handler.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        expected_errno = EFBIG;
    }

    QVERIFY(!saved.ok());
    // The system's description alone, with no prefix.
    QCOMPARE(qb(saved.error()), qb(std::generic_category().message(expected_errno)));
    QCOMPARE(read_bytes(file), old_bytes);
    QCOMPARE(load_config(location), old_config);
    QCOMPARE(
        QDir(config_dir_of(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"config.json"});
#endif
}

// The file's own path is taken by a directory. Loading gives the defaults; saving must fail and
// leave that directory and its content alone.
void TestShellConfig::directory_standing_at_the_file_path() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto location = location_in(dir);
    const QString file = config_dir_of(dir) + "/config.json";
    // Creates config.json as a directory by way of its child. Being non-empty, it cannot be
    // replaced by a simple rename either.
    write_bytes(file + "/inside", "x");

    QCOMPARE(load_config(location), ShellConfig{});
    const auto saved = save_config(location, ShellConfig{"http://a", true});
    QVERIFY(!saved.ok());
    // The directory around it is fine, so the error comes from the write itself and carries
    // neither of the "cannot ..." prefixes used for directory problems.
    QVERIFY(!qb(saved.error()).startsWith("cannot"));
    QVERIFY(!saved.error().empty());
#ifdef Q_OS_UNIX
    QCOMPARE(qb(saved.error()), qb(std::generic_category().message(EISDIR)));
#endif
    QCOMPARE(read_bytes(file + "/inside"), QByteArray("x"));
    QCOMPARE(
        QDir(config_dir_of(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"config.json"});
}

void TestShellConfig::save_keeps_permissions_and_links() {
#ifndef Q_OS_UNIX
    QSKIP("POSIX permissions and symbolic links");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto location = location_in(dir);
    QVERIFY(save_config(location, ShellConfig{"http://a", false}).ok());
    const QString file = config_dir_of(dir) + "/config.json";
    // A mode unlike the common defaults 0644 and 0600, so a replacement file created with either
    // would be caught.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    QVERIFY(save_config(location, ShellConfig{"http://b", false}).ok());
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &status), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits.
    QCOMPARE(status.st_mode & 07777, 0640u);

    // A provisioned link keeps pointing at its target, which receives the new content.
    const QString target = dir.filePath("provisioned.json");
    // The real file moves away so that a link can take its name.
    QVERIFY(QFile::rename(file, target));
    QVERIFY(QFile::link(target, file));
    QVERIFY(save_config(location, ShellConfig{"http://c", true}).ok());
    // Renaming a new file over the link would replace the link itself and leave the target with
    // the old content.
    QVERIFY(QFileInfo(file).isSymLink());
    QCOMPARE(load_config(location), (ShellConfig{"http://c", true}));
    QCOMPARE(read_bytes(target),
             QByteArray("{\n  \"server_url\": \"http://c\",\n  \"kiosk\": true\n}"));
#endif
}

// The limit is inclusive: a file of exactly SMALL_FILE_LIMIT bytes is read, one byte more is not.
void TestShellConfig::oversized_file_reads_as_default_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("read");
    const auto limit = static_cast<qsizetype>(SMALL_FILE_LIMIT);
    QTest::newRow("exactly the limit") << limit << true;
    QTest::newRow("one byte over") << limit + 1 << false;
    QTest::newRow("a 30 MB address") << qsizetype{30} * 1000 * 1000 << false;
}

void TestShellConfig::oversized_file_reads_as_default() {
    QFETCH(qsizetype, size);
    QFETCH(bool, read);
    // A valid record whose address is padded to the size asked for.
    const QByteArray head = "{\"kiosk\":true,\"server_url\":\"http://a/";
    const QByteArray tail = "\"}";
    // The head has 37 bytes and the tail 2, so size - 39 bytes of padding bring the total to the
    // size asked for. The text stays valid JSON, which leaves its length as the only reason to
    // refuse it.
    const QByteArray bytes = head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    QCOMPARE(bytes.size(), size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    write_bytes(config_dir_of(dir) + "/config.json", bytes);
    const ShellConfig loaded = load_config(location_in(dir));
    // kiosk is true in the file and false by default, so it tells directly whether the file was
    // read.
    QCOMPARE(loaded.kiosk, read);
    QCOMPARE(loaded.server_url.size(),
             read ? std::size_t(size - head.size() - tail.size() + 9) : std::size_t{0});
}

QTEST_APPLESS_MAIN(TestShellConfig)
#include "test_shell_config.moc"
