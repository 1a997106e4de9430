// Conformance of the URL parser against the web-platform-tests data: every case of
// urltestdata.json that is parsed without a base URL, and every host of toascii.json.

#include <unicode/uvernum.h>
#include <QtTest>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/url.h"
#include "url_test_support.h"

using varnelo::core::domain_to_ascii;
using varnelo::core::parse_url;
using varnelo::core::Url;
using varnelo::test::printable;
using Json = nlohmann::json;

namespace {

// Cases that fail only because an older ICU carries an older IDNA mapping table than the UTS #46
// revision the data follows: ICU 72 and 73 (Debian 12 has 72) carry Unicode 15.0's, 74 and 75
// Unicode 15.1's, 76 (Debian 13) Unicode 16.0's. Keyed by the case's input (UTF-8), with the first
// ICU major version whose table agrees. Below it each one is still asserted to fail, so an ICU
// upgrade that fixes it shows up as an unexpected pass; from it on the case must pass.
struct IcuGap {
    const char* reason;
    int fixed_in_icu;
};

const std::map<std::string, IcuGap>& icu_gaps() {
    static const char* const sharp_s =
        "U+1E9E LATIN CAPITAL LETTER SHARP S maps to \"ss\" in Unicode 15.0's IDNA table; UTS #46 "
        "for Unicode 15.1 maps it to U+00DF (xn--zca)";
    static const char* const now_ignored =
        "disallowed in the IDNA mapping table up to Unicode 15.1; ignored from Unicode 16.0 on";
    static const char* const now_mapped =
        "disallowed in the IDNA mapping table up to Unicode 15.1; mapped from Unicode 16.0 on";
    static const char* const cjk_compatibility =
        "U+2F868 is disallowed in Unicode 15.0's IDNA mapping table; mapped to U+36FC from "
        "Unicode 15.1 on";
    static const std::map<std::string, IcuGap> table = {
        {"\xE1\xBA\x9E.com", {sharp_s, 74}},                // U+1E9E
        {"\xE1\xBA\x9E.foo.com", {sharp_s, 74}},            // U+1E9E
        {"look\xE1\xA0\x8Eout.net", {now_ignored, 76}},     // U+180E
        {"look\xE2\x81\xABout.net", {now_ignored, 76}},     // U+206B
        {"\xD3\x80.com", {now_mapped, 76}},                 // U+04C0 -> U+04CF
        {"\xF0\xAF\xA1\xA8.com", {cjk_compatibility, 74}},  // U+2F868 -> U+36FC
        {"\xE2\x86\x83.com", {now_mapped, 76}},             // U+2183 -> U+2184
    };
    return table;
}

// The reason a case fails with the ICU this was built against, or null when it must pass.
const char* icu_expected_failure(const std::string& input) {
    const auto gap = icu_gaps().find(input);
    if (gap == icu_gaps().end() || U_ICU_VERSION_MAJOR_NUM >= gap->second.fixed_in_icu) {
        return nullptr;
    }
    return gap->second.reason;
}

Json load(const char* name) {
    const std::string path = std::string(VARNELO_TEST_DATA_DIR) + "/wpt-url/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        qFatal("cannot open %s", path.c_str());
    }
    return Json::parse(file);
}

// One text per URL holding every component the data checks, so a mismatch shows all of them.
std::string describe(const std::optional<Url>& url, bool with_origin) {
    if (!url) {
        return "failure";
    }
    std::string out = "href: " + url->href() + "\nprotocol: " + url->protocol() +
                      "\nusername: " + url->username + "\npassword: " + url->password +
                      "\nhost: " + url->host_and_port() + "\nhostname: " + url->hostname() +
                      "\nport: " + url->port_string() + "\npathname: " + url->pathname() +
                      "\nsearch: " + url->search() + "\nhash: " + url->hash();
    if (with_origin) {
        out += "\norigin: " + url->origin();
    }
    return out;
}

std::string describe_expected(const Json& c) {
    if (c.value("failure", false)) {
        return "failure";
    }
    std::string out;
    for (const char* key : {"href", "protocol", "username", "password", "host", "hostname", "port",
                            "pathname", "search", "hash", "origin"}) {
        if (!c.contains(key)) {
            continue;
        }
        if (!out.empty()) {
            out += "\n";
        }
        out += std::string(key) + ": " + c[key].get<std::string>();
    }
    return out;
}

struct Tally {
    int passed = 0;
    int total = 0;
    int expected_failures = 0;
};

}  // namespace

class TestUrl : public QObject {
    Q_OBJECT

private:
    std::vector<Json> url_cases_;
    std::vector<Json> host_cases_;
    Tally url_tally_;
    Tally host_tally_;

    // Counts the row and, for a listed case, arms the expected failure of the one comparison.
    void expect(Tally& tally, const std::string& input, bool matches) {
        ++tally.total;
        if (const char* reason = icu_expected_failure(input)) {
            ++tally.expected_failures;
            QEXPECT_FAIL("", reason, Abort);
        } else if (matches) {
            ++tally.passed;
        }
    }

private slots:
    void initTestCase() {
        for (const Json& c : load("urltestdata.json")) {
            if (c.is_object() && c.contains("base") && c["base"].is_null()) {
                url_cases_.push_back(c);
            }
        }
        for (const Json& c : load("toascii.json")) {
            if (c.is_object()) {
                host_cases_.push_back(c);
            }
        }
        QVERIFY(url_cases_.size() > 500);
        QVERIFY(host_cases_.size() > 80);
    }

    void parse_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < url_cases_.size(); ++i) {
            const std::string input = url_cases_[i]["input"].get<std::string>();
            QTest::addRow("%zu: %s", i, printable(input).c_str()) << static_cast<int>(i);
        }
    }

    void parse() {
        QFETCH(int, index);
        const Json& c = url_cases_[static_cast<std::size_t>(index)];
        const std::string input = c["input"].get<std::string>();
        const std::string want = describe_expected(c);
        const std::string got = describe(parse_url(input), c.contains("origin"));
        expect(url_tally_, input, got == want);
        QCOMPARE(QString::fromStdString(got), QString::fromStdString(want));
    }

    // The data's own harness puts each input between "https://" and "/x" (and the same for
    // "http://") and reads the host back.
    void to_ascii_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("scheme");
        for (std::size_t i = 0; i < host_cases_.size(); ++i) {
            const std::string input = host_cases_[i]["input"].get<std::string>();
            for (const char* scheme : {"https", "http"}) {
                QTest::addRow("%zu %s: %s", i, scheme, printable(input).c_str())
                    << static_cast<int>(i) << QString::fromLatin1(scheme);
            }
        }
    }

    void to_ascii() {
        QFETCH(int, index);
        QFETCH(QString, scheme);
        const Json& c = host_cases_[static_cast<std::size_t>(index)];
        const std::string input = c["input"].get<std::string>();
        const std::string prefix = scheme.toStdString() + "://";
        const auto url = parse_url(prefix + input + "/x");

        std::string got = "failure";
        if (url) {
            got = "host: " + url->host_and_port() + "\nhostname: " + url->hostname() +
                  "\npathname: " + url->pathname() + "\nhref: " + url->href();
        }
        std::string want = "failure";
        if (!c["output"].is_null()) {
            const std::string output = c["output"].get<std::string>();
            want = "host: " + output + "\nhostname: " + output + "\npathname: /x\nhref: " + prefix +
                   output + "/x";
        }
        expect(host_tally_, input, got == want);
        QCOMPARE(QString::fromStdString(got), QString::fromStdString(want));
    }

    // Operators paste text from anywhere; bytes that are not UTF-8 must come out the way a
    // browser decodes them (U+FFFD per maximal ill-formed subpart), never crash the parser.
    void invalid_utf8_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("href");
        QTest::newRow("lone continuation byte in path")
            << QByteArray("http://a/\x80x") << QString("http://a/%EF%BF%BDx");
        QTest::newRow("truncated two-byte sequence before ASCII")
            << QByteArray("http://a/\xC3(") << QString("http://a/%EF%BF%BD(");
        QTest::newRow("truncated four-byte sequence at the end")
            << QByteArray("http://a/\xF0\x9F\x98") << QString("http://a/%EF%BF%BD");
        QTest::newRow("encoded surrogate: three replacements")
            << QByteArray("http://a/\xED\xA0\x80")
            << QString("http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
        QTest::newRow("overlong slash stays in the path")
            << QByteArray("http://a/\xC0\xAF") << QString("http://a/%EF%BF%BD%EF%BF%BD");
        QTest::newRow("invalid byte in query and fragment")
            << QByteArray("http://a/?\xFE#\xFF") << QString("http://a/?%EF%BF%BD#%EF%BF%BD");
        QTest::newRow("invalid byte in userinfo")
            << QByteArray("http://\xFF:\xFF@a/") << QString("http://%EF%BF%BD:%EF%BF%BD@a/");
        QTest::newRow("invalid byte in an opaque host")
            << QByteArray("sc://\xFF/") << QString("sc://%EF%BF%BD/");
        QTest::newRow("invalid byte in a domain") << QByteArray("http://\xFF.com/") << QString();
        QTest::newRow("percent-encoded invalid byte in a domain")
            << QByteArray("http://%FF.com/") << QString();
        QTest::newRow("percent-encoded invalid byte in a path")
            << QByteArray("http://a/%FF") << QString("http://a/%FF");
        QTest::newRow("invalid scheme byte") << QByteArray("ht\xFFtp://a/") << QString();
        QTest::newRow("NUL bytes inside")
            << QByteArray("http://a/\0b", 11) << QString("http://a/%00b");
    }

    void invalid_utf8() {
        QFETCH(QByteArray, input);
        QFETCH(QString, href);
        const auto url = parse_url(std::string_view(input.constData(), input.size()));
        QCOMPARE(url ? QString::fromStdString(url->href()) : QString(), href);
        if (url) {
            // The serialisation is plain ASCII and reads back to itself.
            const auto again = parse_url(url->href());
            QVERIFY(again);
            QCOMPARE(QString::fromStdString(again->href()), href);
        }
    }

    // The strict form is what a conformance checker uses; it must reject what DNS would.
    void domain_to_ascii_strict_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("lenient");
        QTest::addColumn<QString>("strict");
        QTest::newRow("plain") << "Example.COM"
                               << "example.com"
                               << "example.com";
        QTest::newRow("unicode") << "B\u00fccher.de"
                                 << "xn--bcher-kva.de"
                                 << "xn--bcher-kva.de";
        QTest::newRow("underscore is not STD3") << "a_b.com"
                                                << "a_b.com" << QString();
        QTest::newRow("empty label") << "a..b"
                                     << "a..b" << QString();
        QTest::newRow("label of 64 octets")
            << QString(64, 'a') + ".com" << QString(64, 'a') + ".com" << QString();
        QTest::newRow("leading hyphen is allowed") << "-a.com"
                                                   << "-a.com"
                                                   << "-a.com";
        QTest::newRow("forbidden code point") << "a b" << QString() << QString();
        QTest::newRow("only ignored code points") << "\u00ad" << QString() << QString();
    }

    void domain_to_ascii_strict() {
        QFETCH(QString, domain);
        QFETCH(QString, lenient);
        QFETCH(QString, strict);
        const std::string input = domain.toStdString();
        const auto a = domain_to_ascii(input, false);
        const auto b = domain_to_ascii(input, true);
        QCOMPARE(a ? QString::fromStdString(*a) : QString(), lenient);
        QCOMPARE(b ? QString::fromStdString(*b) : QString(), strict);
    }

    void cleanupTestCase() {
        std::printf("urltestdata.json (base null): passed %d / total %d / expected failures %d\n",
                    url_tally_.passed, url_tally_.total, url_tally_.expected_failures);
        std::printf("toascii.json (https and http): passed %d / total %d / expected failures %d\n",
                    host_tally_.passed, host_tally_.total, host_tally_.expected_failures);
        std::fflush(stdout);
    }
};

QTEST_APPLESS_MAIN(TestUrl)
#include "test_url.moc"
