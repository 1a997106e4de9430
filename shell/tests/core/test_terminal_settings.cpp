// terminal.json: what the reader accepts and refuses, the spellings of a fingerprint, and how
// the machine-wide file and the user's combine.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <string>

#include "core/terminal_settings.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace varnelo::core;
namespace fs = std::filesystem;

namespace {

// Both constants are already in the form normalize_fingerprint returns: 64 upper-case hex digits
// with no separators. Their first four digits differ (9F86 and 2C26), which is all that describe()
// prints of a fingerprint.
constexpr const char* FP = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
constexpr const char* FP2 = "2C26B46B68FFC68FF99B453C1D30413413422D706483BFA0F98A5E886266E7AE";

// openssl's spelling of FP.
QByteArray colon_form(const QByteArray& hex) {
    // The colon goes in front of each pair except the first, so none trails: "9F86D0" becomes
    // "9F:86:D0". Any even number of digits works; the SHA-1 row passes 40.
    QByteArray out;
    for (int i = 0; i < hex.size(); i += 2) {
        if (i > 0) {
            out += ':';
        }
        out += hex.mid(i, 2);
    }
    return out;
}

// A compact rendering of what a file sets, so that table rows stay one line each.
QString describe(const TerminalSettingsFile& f) {
    // A key the file leaves out adds no part, while a key set to an empty value still adds its
    // name. So "{}" gives "" but an empty grant list gives "grant=".
    QStringList parts;
    // This asks whether the optional is set, not whether the string has text: an empty printer
    // name still prints "printer=".
    if (f.printer) {
        parts << "printer=" + QString::fromStdString(*f.printer);
    }
    if (f.silent_print) {
        // The QString must come first: "silent=" plus the result of the conditional would be an
        // addition of two char pointers, which does not compile.
        parts << QString("silent=") + (*f.silent_print ? "true" : "false");
    }
    if (f.grant) {
        // Permissions appear as their enum numbers, so renumbering Grant changes the expected
        // rows. By those rows camera is 0, microphone 1, geolocation 2, notifications 3 and
        // clipboard-read 4.
        QStringList names;
        for (Grant g : *f.grant) {
            names << QString::number(static_cast<int>(g));
        }
        parts << "grant=" + names.join(',');
    }
    if (f.trusted_certificates) {
        QStringList fps;
        for (const auto& fp : *f.trusted_certificates) {
            fps << QString::fromStdString(fp).left(4);
        }
        parts << "trusted=" + fps.join(',');
    }
    if (f.allowed_origins) {
        QStringList origins;
        for (const auto& o : *f.allowed_origins) {
            // text() gives the origin as the parser holds it, so the rows also check its normal
            // form, not just the spelling in the file.
            origins << QString::fromStdString(o.text());
        }
        parts << "origins=" + origins.join(',');
    }
    if (f.operator_pin) {
        // Only the iteration count is shown; a row with a PIN therefore says nothing about whether
        // the salt and hash were read correctly.
        parts << "pin=" + QString::number(f.operator_pin->iterations);
    }
    if (f.keep_screen_on) {
        parts << QString("awake=") + (*f.keep_screen_on ? "true" : "false");
    }
    return parts.join(' ');
}

// Makes the parent directories first, as the tests put files in subdirectories that do not exist
// yet. The file is opened without the Text flag, so bytes are written unchanged, and it is closed
// on return, before a test loads it. A failed check leaves only this helper: the test counts as
// failed, but its body runs on.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

fs::path to_path(const QString& s) {
    return fs::path(s.toStdString());
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table for the
// slot of the same name without the suffix, which then runs once per row and fetches columns by
// name; rename both together. The class has no fields, and each test that touches the disk has its
// own temporary directory, so tests do not depend on each other.
class TerminalSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "expected" is the output of describe(), with parts in the order that function tests the
    // keys, not the order in the file.
    void reads_well_formed_files_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty object") << QByteArray("{}") << "";
        QTest::newRow("all keys")
            << ("{\"printer\": \"Receipts\", \"silent_print\": false, \"grant\": [\"camera\", "
                "\"clipboard-read\"], \"trusted_certificates\": [\"" +
                colon_form(FP) + "\"]}")
            << "printer=Receipts silent=false grant=0,4 trusted=9F86";
        // Empty values must stay distinct from absent ones: in machine_file_wins_key_by_key an
        // empty grant list in the later file clears the earlier file's list.
        QTest::newRow("empty printer and lists")
            << QByteArray(R"({"printer": "", "grant": [], "trusted_certificates": []})")
            << "printer= grant= trusted=";
        // Six names go in and five numbers come out: the second "camera" is dropped without an
        // error.
        QTest::newRow("every permission name, repeats once")
            << QByteArray(R"({"grant": ["camera", "microphone", "geolocation", "notifications",
                "clipboard-read", "camera"]})")
            << "grant=0,1,2,3,4";
        // The first two entries are spellings of FP and merge into one. 9F86 before 2C26 also
        // shows that the file's order is kept, since sorting would swap them.
        QTest::newRow("fingerprint spellings collapse")
            << ("{\"trusted_certificates\": [\"" + QByteArray(FP).toLower() + "\", \"sha256/" + FP +
                "\", \"" + FP2 + "\"]}")
            << "trusted=9F86,2C26";
        // Inside an unknown key nothing is judged but the JSON itself: "grant" may repeat and
        // numbers may exceed the range of a double. A repeat at the top level is refused even for
        // an unknown key, as a row of refuses_malformed_files_data shows.
        QTest::newRow("unknown keys of any kind are skipped")
            << QByteArray(R"({"future": {"grant": 1, "grant": [null]}, "x": [1e999999, -1e400],
                "y": null, "printer": "P"})")
            << "printer=P";
        QTest::newRow("keep_screen_on")
            << QByteArray(R"({"keep_screen_on": true})") << "awake=true";
        QTest::newRow("keep_screen_on off")
            << QByteArray(R"({"keep_screen_on": false})") << "awake=false";
        // Four entries give three origins. 443 is the default port of https, so the last equals
        // the first; the scheme in capitals comes out in lower case, and 9000 stays because it is
        // not the default port of http.
        QTest::newRow("allowed_origins, repeats once")
            << QByteArray(
                   "{\"allowed_origins\": [\"https://pay.example-psp.com\", "
                   "\"HTTP://10.0.0.5:9000\", \"https://*.example.com\", "
                   "\"https://pay.example-psp.com:443\"]}")
            << "origins=https://pay.example-psp.com,http://10.0.0.5:9000,https://*.example.com";
        QTest::newRow("allowed_origins empty")
            << QByteArray(R"({"allowed_origins": []})") << "origins=";
        // The value has four fields split by "$": the scheme, the iteration count, the salt and
        // the hash. The hash has 44 base64 characters with one "=", so 11 * 3 - 1 = 32 bytes, the
        // length the parser insists on.
        QTest::newRow("operator_pin")
            << QByteArray(
                   "{\"operator_pin\": \"pbkdf2-sha256$10000$dGlsbC1zYWx0LTAwMDE=$"
                   "mi8uReD5VPF0wCrWlUv3VGbzWAWY88LozCjm36lYZRc=\"}")
            << "pin=10000";
        QTest::newRow("white space around")
            << QByteArray(" \n\t{\"silent_print\": true}\r\n ") << "silent=true";
        // The doubled backslashes reach the parser as JSON escapes, which it must decode;
        // describe() then reads the stored name as UTF-8.
        QTest::newRow("escaped printer name")
            << QByteArray("{\"printer\": \"Caf\\u00e9 \\\"Front\\\"\"}")
            << "printer=Café \"Front\"";
    }

    void reads_well_formed_files() {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const TerminalParseResult result = parse_terminal_text(text.toStdString());
        // This must come before the next line: it returns from the test when there is no file, so
        // the empty optional is not dereferenced, and it prints the parser's own message.
        QVERIFY2(result.file, result.error.c_str());
        QCOMPARE(describe(*result.file), expected);
    }

    // "error" is a fragment of the message, not the whole of it, so a row can check just the part
    // that matters to it.
    void refuses_malformed_files_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray("") << "not valid JSON";
        // Besides refusing the trailing comma, this row requires the message to go on to give a
        // byte position.
        QTest::newRow("syntax") << QByteArray("{\"printer\": \"P\",}") << "not valid JSON (at byte";
        QTest::newRow("comment") << QByteArray("{} // x") << "not valid JSON";
        QTest::newRow("trailing text") << QByteArray("{} {}") << "not valid JSON";
        QTest::newRow("array at the top")
            << QByteArray(R"(["P", true])") << "the file must hold one JSON object";
        QTest::newRow("string at the top") << QByteArray("\"P\"") << "must hold one JSON object";
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF{}") << "starts with a byte-order mark";
        // The explicit length of 3 keeps the NUL. Without it QByteArray would stop there and hold
        // "{}", which is a valid file.
        QTest::newRow("NUL byte") << QByteArray("{}\0", 3) << "holds a NUL byte";
        // C0 AF is an overlong encoding, which UTF-8 forbids. It sits under an unknown key, so the
        // check must cover the whole text and not just the values that are used.
        QTest::newRow("bad UTF-8 in a skipped key")
            << QByteArray("{\"x\": \"\xC0\xAF\"}") << "not valid UTF-8";
        QTest::newRow("duplicate key")
            << QByteArray(R"({"grant": [], "grant": ["camera"]})") << "\"grant\" is given twice";
        QTest::newRow("duplicate unknown key")
            << QByteArray(R"({"x": 1, "x": 2})") << "\"x\" is given twice";
        // null does not count as leaving the key out; it is a wrong type like any other.
        QTest::newRow("printer not a string")
            << QByteArray(R"({"printer": null})") << "\"printer\" must be a string";
        QTest::newRow("printer an array")
            << QByteArray(R"({"printer": ["P"]})") << "\"printer\" must be a string";
        QTest::newRow("silent_print a string") << QByteArray(R"({"silent_print": "true"})")
                                               << "\"silent_print\" must be true or false";
        // The number is too large for a double, yet the complaint must be about the type, as for
        // any other number.
        QTest::newRow("silent_print a huge number")
            << QByteArray(R"({"silent_print": 1e999999})") << "must be true or false";
        QTest::newRow("keep_screen_on as a word") << QByteArray(R"({"keep_screen_on": "yes"})")
                                                  << "\"keep_screen_on\" must be true or false";
        QTest::newRow("keep_screen_on as a number")
            << QByteArray(R"({"keep_screen_on": 1})") << "\"keep_screen_on\" must be true or false";
        QTest::newRow("keep_screen_on null")
            << QByteArray(R"({"keep_screen_on": null})") << "must be true or false";
        QTest::newRow("allowed_origins with a path")
            << QByteArray("{\"allowed_origins\": [\"https://pay.example.com/checkout\"]}")
            << "not an origin in \"allowed_origins\": \"https://pay.example.com/checkout\"";
        // The good first entry does not help: one bad entry refuses the file, and the message
        // names that entry.
        QTest::newRow("allowed_origins with a bare word")
            << QByteArray("{\"allowed_origins\": [\"https://ok.example\", \"psp\"]}")
            << "not an origin in \"allowed_origins\": \"psp\"";
        QTest::newRow("allowed_origins a string")
            << QByteArray("{\"allowed_origins\": \"https://pay.example.com\"}")
            << "\"allowed_origins\" must be an array of origins";
        QTest::newRow("allowed_origins with a number")
            << QByteArray(R"({"allowed_origins": [443]})")
            << "\"allowed_origins\" must be an array of origins";
        QTest::newRow("operator_pin as the PIN itself")
            << QByteArray("{\"operator_pin\": \"2468\"}") << "\"operator_pin\" must be a PIN hash";
        QTest::newRow("operator_pin as a number")
            << QByteArray("{\"operator_pin\": 2468}") << "\"operator_pin\" must be a string";
        // Here the last field has 8 base64 characters with one "=", so 2 * 3 - 1 = 5 bytes instead
        // of 32.
        QTest::newRow("operator_pin with a short hash")
            << QByteArray(
                   "{\"operator_pin\": \"pbkdf2-sha256$10000$dGlsbC1zYWx0LTAwMDE=$"
                   "c2hvcnQ=\"}")
            << "the hash must be 32 bytes";
        // A lone string is not taken as a list of one.
        QTest::newRow("grant a string")
            << QByteArray(R"({"grant": "camera"})") << "\"grant\" must be an array";
        QTest::newRow("grant an object")
            << QByteArray(R"({"grant": {"camera": true}})") << "\"grant\" must be an array";
        QTest::newRow("grant with a nested array")
            << QByteArray(R"({"grant": [["camera"]]})") << "\"grant\" must be an array";
        QTest::newRow("unknown permission")
            << QByteArray(R"({"grant": ["camera", "usb"]})") << "unknown permission \"usb\"";
        QTest::newRow("permission in the wrong case")
            << QByteArray(R"({"grant": ["Camera"]})") << "unknown permission \"Camera\"";
        QTest::newRow("fingerprint a number")
            << QByteArray(R"({"trusted_certificates": [12]})")
            << "\"trusted_certificates\" must be an array of strings";
        QTest::newRow("fingerprint too short")
            << QByteArray(R"({"trusted_certificates": ["AB:CD"]})")
            << "not a SHA-256 fingerprint in \"trusted_certificates\": \"AB:CD\"";
        // The first 40 digits of FP have the length of a SHA-1 digest, 20 bytes.
        QTest::newRow("SHA-1 fingerprint") << ("{\"trusted_certificates\": [\"sha1 Fingerprint=" +
                                               colon_form(QByteArray(FP).left(40)) + "\"]}")
                                           << "not a SHA-256 fingerprint";
        QTest::newRow("control characters are not echoed")
            << QByteArray("{\"grant\": [\"a\\u001b[2Jb\"]}") << "unknown permission \"a?[2Jb\"";
        // Well-formed JSON of 1048576 + 9 bytes, so its size is the only ground for refusing it.
        QTest::newRow("larger than 1 MiB")
            << ("{\"x\": \"" + QByteArray(1024 * 1024, 'a') + "\"}") << "larger than 1 MiB";
    }

    void refuses_malformed_files() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const TerminalParseResult result = parse_terminal_text(text.toStdString());
        QVERIFY(!result.file);
        QVERIFY2(QString::fromStdString(result.error).startsWith(error) ||
                     QString::fromStdString(result.error).contains(error),
                 result.error.c_str());
    }

    void long_values_are_cut_in_messages() {
        // The limit of 200 below is for the whole message, fixed words included, so a value of
        // 5000 characters can be quoted only in part.
        const QByteArray name(5000, 'z');
        const TerminalParseResult result =
            parse_terminal_text(("{\"grant\": [\"" + name + "\"]}").toStdString());
        QVERIFY(!result.file);
        QVERIFY2(result.error.size() < 200, result.error.c_str());
    }

    // An empty "expected" means that the spelling is refused; otherwise it is the normal form of
    // FP.
    void fingerprint_spellings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray fp(FP);
        QTest::newRow("openssl's value") << colon_form(fp) << fp;
        QTest::newRow("openssl's whole line") << "sha256 Fingerprint=" + colon_form(fp) << fp;
        QTest::newRow("older openssl's line") << "SHA256 Fingerprint=" + colon_form(fp) << fp;
        QTest::newRow("lower case with colons") << colon_form(fp).toLower() << fp;
        QTest::newRow("bare hex, lower case") << fp.toLower() << fp;
        QTest::newRow("sha256/ prefix") << "sha256/" + fp << fp;
        QTest::newRow("SHA256: prefix, blanks around") << "  SHA256:" + fp.toLower() + "\t" << fp;
        QTest::newRow("63 digits") << fp.left(63) << QByteArray();
        QTest::newRow("65 digits") << fp + "0" << QByteArray();
        // Still 64 characters long, so a check of length alone would accept it.
        QTest::newRow("not hex") << "G" + fp.mid(1) << QByteArray();
        // This row and the next two keep all 64 digits of FP, so dropping separators and counting
        // digits would accept them. What is refused is a separator in the wrong place.
        QTest::newRow("double colon") << "9F::" + fp.mid(2) << QByteArray();
        QTest::newRow("trailing colon") << fp + ":" << QByteArray();
        QTest::newRow("blank inside") << fp.left(10) + " " + fp.mid(10) << QByteArray();
        // The prefix is one that is accepted with hex, but what follows it must still be hex.
        QTest::newRow("base64 pin")
            << QByteArray("sha256/n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void fingerprint_spellings() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(normalize_fingerprint(text.toStdString())), expected);
        // The same text goes through trusts(), with FP as the one trusted certificate. Each
        // accepted spelling must match it and each refused one, the empty text included, must not.
        TerminalSettings settings;
        settings.trusted_certificates = {FP};
        QCOMPARE(settings.trusts(text.toStdString()), expected == FP);
    }

    void defaults() {
        // With silent_print unset, silent() returns its argument. Once set, the value wins over
        // the argument both ways, as the two objects below show: true gives true for false, and
        // false gives false for true.
        const TerminalSettings settings;
        QVERIFY(settings.silent(true));
        QVERIFY(!settings.silent(false));
        QVERIFY(!settings.grants(Grant::camera));
        QVERIFY(!settings.trusts(FP));
        QVERIFY(!settings.keep_screen_on);
        QVERIFY(!settings.allowed_origins);
        QVERIFY(!settings.operator_pin);
        TerminalSettings windowed_silent;
        windowed_silent.silent_print = true;
        QVERIFY(windowed_silent.silent(false));
        TerminalSettings kiosk_dialog;
        kiosk_dialog.silent_print = false;
        QVERIFY(!kiosk_dialog.silent(true));
    }

    void machine_file_wins_key_by_key() {
        QTemporaryDir dir;
        const QString user = dir.filePath("user/terminal.json");
        const QString machine = dir.filePath("machine/terminal.json");
        write_bytes(user,
                    "{\"printer\": \"User\", \"silent_print\": true, \"grant\": [\"camera\"], "
                    "\"trusted_certificates\": [\"" +
                        QByteArray(FP) +
                        "\"], \"keep_screen_on\": true, "
                        "\"allowed_origins\": [\"https://user.example\"]}");
        // This file leaves out silent_print and trusted_certificates, so those two must come from
        // the user's file; every other key set there is set here too.
        write_bytes(machine,
                    "{\"printer\": \"Fleet\", \"grant\": [], \"keep_screen_on\": false, "
                    "\"allowed_origins\": [\"https://fleet.example\"]}");
        QStringList reports;
        // The order of the paths decides: a later file overrides an earlier one, so the machine's
        // must come last.
        const TerminalSettings settings = load_terminal_settings(
            {to_path(user), to_path(machine)},
            [&](const std::string& line) { reports << QString::fromStdString(line); });
        QCOMPARE(reports, QStringList());
        QCOMPARE(QString::fromStdString(settings.printer), QString("Fleet"));
        QCOMPARE(settings.silent_print, std::optional<bool>(true));
        // The empty list replaces the user's ["camera"]; lists are not merged. The single allowed
        // origin below shows the same.
        QVERIFY(settings.grant.empty());
        QVERIFY(settings.trusts(FP));
        // An explicit false counts as set and overrides the user's true.
        QVERIFY(!settings.keep_screen_on);
        QVERIFY(settings.allowed_origins && settings.allowed_origins->size() == 1);
        QCOMPARE(settings.allowed_origins->front().host, std::string("fleet.example"));
    }

    void unusable_file_is_ignored_whole_with_one_line_data() {
        // A row is the text of the machine's file, placed after a good user's file. The "Fleet"
        // printer in it must not come through, even where that key is well formed.
        QTest::addColumn<QByteArray>("machine_text");
        QTest::addColumn<QString>("problem");
        QTest::newRow("wrong type") << QByteArray(R"({"printer": "Fleet", "silent_print": 0})")
                                    << "\"silent_print\" must be true or false";
        QTest::newRow("duplicate key")
            << QByteArray(R"({"printer": "Fleet", "printer": "Other"})") << "is given twice";
        QTest::newRow("huge") << QByteArray(2 * 1024 * 1024, ' ') << "larger than 1 MiB";
        QTest::newRow("cut short") << QByteArray("{\"printer\": \"Fle") << "not valid JSON";
    }

    void unusable_file_is_ignored_whole_with_one_line() {
        QFETCH(QByteArray, machine_text);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString user = dir.filePath("user/terminal.json");
        const QString machine = dir.filePath("machine/terminal.json");
        write_bytes(user, R"({"printer": "User", "grant": ["geolocation"]})");
        write_bytes(machine, machine_text);
        QStringList reports;
        const TerminalSettings settings = load_terminal_settings(
            {to_path(user), to_path(machine)},
            [&](const std::string& line) { reports << QString::fromStdString(line); });
        // Nothing of the bad file applies, not even its well-formed keys; the user's file does.
        QCOMPARE(QString::fromStdString(settings.printer), QString("User"));
        QVERIFY(settings.grants(Grant::geolocation));
        // One line per bad file: its path, then ": ignored, " and the parser's reason. The good
        // user's file adds none.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith(machine + ": ignored, ") && reports[0].contains(problem),
                 qPrintable(reports[0]));
        QVERIFY(!reports[0].contains('\n'));
    }

    // A file that sets the PIN and is ignored for a mistake in another key must not leave a
    // kiosk without its PIN: a PIN is still asked for.
    void ignored_file_that_sets_a_pin_keeps_the_controls_locked() {
        QTemporaryDir dir;
        const QString machine = dir.filePath("machine/terminal.json");
        // The PIN is well formed; the mistake is "yes" for keep_screen_on, which refuses the file
        // as a whole.
        write_bytes(machine,
                    "{\"operator_pin\": \"pbkdf2-sha256$10000$dGlsbC1zYWx0LTAwMDE=$"
                    "mi8uReD5VPF0wCrWlUv3VGbzWAWY88LozCjm36lYZRc=\", \"keep_screen_on\": \"yes\"}");
        QStringList reports;
        const TerminalSettings settings = load_terminal_settings(
            {to_path(machine)},
            [&](const std::string& line) { reports << QString::fromStdString(line); });
        QCOMPARE(reports.size(), 1);
        // This checks that some PIN is set, not which one. keep_screen_on, by contrast, falls back
        // to its default like any other key of an ignored file.
        QVERIFY(settings.operator_pin);
        QVERIFY(!settings.keep_screen_on);
    }

    void files_that_are_not_there_or_not_files() {
        QTemporaryDir dir;
        QStringList reports;
        const auto collect = [&](const std::string& line) {
            reports << QString::fromStdString(line);
        };
        // A missing file is normal: it gives the defaults and no report, unlike something at the
        // path that cannot be used.
        QCOMPARE(load_terminal_settings({to_path(dir.filePath("none/terminal.json"))}, collect),
                 TerminalSettings{});
        QCOMPARE(reports, QStringList());

        // mkpath makes a directory named terminal.json, so the path exists but is not a regular
        // file.
        QVERIFY(QDir().mkpath(dir.filePath("a/terminal.json")));
        QCOMPARE(load_terminal_settings({to_path(dir.filePath("a/terminal.json"))}, collect),
                 TerminalSettings{});
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains("not a regular file"), qPrintable(reports[0]));
#ifdef Q_OS_UNIX
        // A FIFO would block a plain read for ever.
        const QString fifo = dir.filePath("fifo.json");
        QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        QCOMPARE(load_terminal_settings({to_path(fifo)}, collect), TerminalSettings{});
        // "reports" is not cleared between the cases, so the counts add up: 1 for the directory, 2
        // with the FIFO, 3 with the locked file. A new case in between shifts the later counts and
        // the index below.
        QCOMPARE(reports.size(), 2);
        // Root can read a file whatever its permission bits, so for root the load would succeed
        // and report nothing.
        if (::geteuid() != 0) {
            const QString locked = dir.filePath("locked.json");
            write_bytes(locked, "{}");
            QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions{}));
            load_terminal_settings({to_path(locked)}, collect);
            QCOMPARE(reports.size(), 3);
            QVERIFY2(reports[2].contains("cannot be read"), qPrintable(reports[2]));
        }
#endif
    }
};

QTEST_GUILESS_MAIN(TerminalSettingsTest)
#include "test_terminal_settings.moc"
