// Differential test of the URL parser against Node's WHATWG `URL`, on the kinds of addresses an
// operator types into the server field: short forms, odd IPv4 spellings, IPv6, international
// names, stray blanks and slashes, odd ports and schemes.

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/url.h"
#include "url_test_support.h"

using varnelo::core::parse_url;
using varnelo::test::printable;
using Json = nlohmann::json;

namespace {

// Where Node and we disagree for a reason that is not a parser fault on either side, by input.
// Node 20 embeds the ada URL library, whose IDNA tables and revision of the URL Standard are not
// those of ICU 72 and of the conformance data this parser follows.
const std::map<std::string, const char*>& known_differences() {
    static const char* const caret =
        "U+005E (^) joined the path percent-encode set after ada 2.9.2 (Node 20); the "
        "conformance data expects %5E";
    static const char* const ascii_domain =
        "ASCII domains are only lower-cased since the 2026 revision of domain to ASCII (the "
        "conformance data accepts https://xn--/); ada 2.9.2 still rejects the bad Punycode label";
    static const char* const dot_dot =
        "ada 2.9.2 drops the empty segment the path state appends after a final \"..\" of a "
        "host-less non-special path (it does keep it for \"localhost:/a/..\" -> \"localhost:/\")";
    static const std::map<std::string, const char*> table = {
        {"http://xn--:8000", ascii_domain},
        {"http://localhost:8000/^caret", caret},
        {"http:user@10.0.0.0x:65535/^caret///", caret},
        {"http:\\\\@m\u00fcnchen.de:08000/^caret///", caret},
        {"localhost:/..", dot_dot},
    };
    return table;
}

// A fixed generator: the corpus must be the same on every run and every machine.
class Lcg {
public:
    // Advances the state modulo 2^64 and returns an index from 0 to n - 1, so n must not be zero.
    // The shift keeps the upper 31 bits, because the low bits of a generator with a power-of-two
    // modulus repeat after short cycles.
    std::size_t pick(std::size_t n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state_ >> 33) % n);
    }

private:
    std::uint64_t state_ = 0x5EED;
};

// Builds the addresses in two stages: first each list is walked against a plain base address, so
// every entry appears at least once, then random combinations fill up to 500. Row numbers, the
// pairing with Node's answers and the keys of known_differences rest on this order, so inserting
// an entry shifts what follows.
std::vector<std::string> make_corpus() {
    const std::vector<std::string> hosts = {
        "localhost",
        "LOCALHOST",
        "LocalHost.",
        "127.0.0.1",
        "127.1",
        "127.0.1",
        "0x7f.0.0.1",
        "0x7F000001",
        "2130706433",
        "0177.0.0.01",
        "017700000001",
        "127.0.0.1.",
        "127.0.0.1..",
        "192.168.1.256",
        "192.168.1.1.1",
        "256.256.256.256",
        "1.2.3.08",
        "1.2.3.09x",
        "0x",
        "0xg.1",
        "10.0.0.0x",
        "4294967295",
        "4294967296",
        "0.0.0.0",
        "0",
        "192.168.0.010",
        "[::1]",
        "[::]",
        "[0:0:0:0:0:0:0:1]",
        "[::FFFF:127.0.0.1]",
        "[::ffff:7f00:1]",
        "[2001:db8:0:0:1:0:0:1]",
        "[2001:DB8::8:800:200C:417A]",
        "[1:0:0:2:0:0:0:3]",
        "[::1.2.3.4]",
        "[1::2::3]",
        "[::1",
        "::1",
        "[fe80::1%25eth0]",
        "[::127.0.0.256]",
        "[0000:0000:0000:0000:0000:0000:0000:0001]",
        "[1:2:3:4:5:6:7:8:9]",
        "pos-server",
        "POS-SERVER",
        "pos_server",
        "kasse-01.filiale.local",
        "Kasse.Example.COM",
        "pos.example.com.",
        "a..b",
        ".leading",
        "-dash-.local",
        "b\u00fccher.de",
        "B\u00dcCHER.DE",
        "m\u00fcnchen.de",
        "fa\u00df.de",
        "stra\u00dfe.example",
        "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",
        "\u041f\u0420\u0418\u041c\u0415\u0420.\u0420\u0424",
        "\u4f8b\u3048.\u30c6\u30b9\u30c8",
        "\u4e2d\u56fd",
        "\u05e2\u05d1\u05e8\u05d9\u05ea.il",
        "xn--bcher-kva.de",
        "XN--BCHER-KVA.DE",
        "\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54",
        "\uff11\uff12\uff17.\uff10.\uff10.\uff11",
        "127\u30020\u30020\u30021",
        "exa mple",
        "host%20name",
        "%6C%6F%63alhost",
        "%31%32%37.0.0.1",
        "a<b",
        "caf\u00e9.local",
        "\u00e9cole.fr",
        "ex\u00adample.com",
        "\u00c5ngstr\u00f6m.se",
        "kasse\u2024local",
        "xn--",
        "xn--nxasmq6b.com"};
    // 65535 and 65536 straddle the upper limit of a port. 4294967377 is 2^32 + 81, so a parser
    // that let a 32-bit counter wrap would take it for port 81 instead of refusing it.
    const std::vector<std::string> ports = {
        "",          ":",      ":0",  ":80",  ":8000", ":08000", ":443",          ":65535",
        ":65536",    ":99999", ":-1", ":+80", ":80a",  ": 80",   ":\uff18\uff10", ":4294967377",
        ":8000:9000"};
    const std::vector<std::string> paths = {"",
                                            "/",
                                            "//",
                                            "///",
                                            "/pos",
                                            "/pos/",
                                            "/pos/index.html",
                                            "/a/./b/../c",
                                            "/a/b/../../..",
                                            "/%2e/x",
                                            "/%2E%2e/x",
                                            "/.hidden",
                                            "/..",
                                            "\\pos\\kasse",
                                            "/pos?x=1&y=2",
                                            "/pos#top",
                                            "/pos?q=a b#f g",
                                            "/with space",
                                            "/100%",
                                            "/%zz",
                                            "/\u00fcmlaut",
                                            "/a|b",
                                            "/{x}",
                                            "/'quote'",
                                            "/^caret",
                                            "?only=query",
                                            "#only-fragment",
                                            "/a\\b?c\\d#e\\f"};
    // The empty prefix turns localhost:8000/pos into a URL whose scheme is localhost, and the //
    // prefix leaves a relative reference, which has no base to resolve against here.
    const std::vector<std::string> schemes = {
        "http://",  "https://",  "HTTP://",  "Https://",   "hTtP://", "http:",  "http:/",
        "http:///", "http:\\\\", "http:/\\", "https:\\\\", "ws://",   "WSS://", "ftp://",
        "file://",  "FILE:///",  "pos://",   "tcp://",     "",        "//"};
    // The repeated empty entry weights the random picks: 3 of 11 give no user information. In the
    // fixed loop below the repeats are dropped as duplicates.
    const std::vector<std::string> userinfos = {"",
                                                "",
                                                "",
                                                "user@",
                                                "user:pass@",
                                                "user:p@ss@",
                                                ":@",
                                                "@",
                                                "us er:pa%ss@",
                                                "\u00fc:\u00f6@",
                                                "kasse:geheim:x@"};
    const std::vector<std::string> wrappers = {"%",    "%",    "  %  ", "\t%\n",  "%/",
                                               "%///", " %/ ", "%  /",  "\u00a0%"};

    std::vector<std::string> corpus;
    std::set<std::string> seen;
    auto add = [&](const std::string& text) {
        if (seen.insert(text).second) {
            corpus.push_back(text);
        }
    };
    auto wrap = [](const std::string& wrapper, const std::string& text) {
        const std::size_t at = wrapper.find('%');
        return wrapper.substr(0, at) + text + wrapper.substr(at + 1);
    };

    for (const std::string& host : hosts) {
        add(host);
        add("http://" + host + ":8000");
        add(host + ":8000/");
    }
    for (const std::string& port : ports) {
        add("http://pos.local" + port + "/");
        add("localhost" + port);
        add("localhost" + port + "/..");
    }
    for (const std::string& scheme : schemes) {
        add(scheme + "localhost:8000/pos");
    }
    for (const std::string& path : paths) {
        add("http://localhost:8000" + path);
    }
    for (const std::string& userinfo : userinfos) {
        add("http://" + userinfo + "localhost:8000/");
    }
    for (const std::string& wrapper : wrappers) {
        add(wrap(wrapper, "http://localhost:8000"));
        add(wrap(wrapper, "192.168.0.10:8000"));
    }
    Lcg random;
    // A repeated draw adds nothing and the loop goes round again, so it ends with exactly 500
    // distinct texts as long as the fixed part stays below that.
    while (corpus.size() < 500) {
        // One pick per statement: the order of evaluation of arguments differs between compilers.
        const std::string& wrapper = wrappers[random.pick(wrappers.size())];
        // The order of these draws is part of the corpus as well: each pick advances the same
        // state, so swapping two of them gives other addresses from the same seed.
        std::string text = schemes[random.pick(schemes.size())];
        text += userinfos[random.pick(userinfos.size())];
        text += hosts[random.pick(hosts.size())];
        text += ports[random.pick(ports.size())];
        text += paths[random.pick(paths.size())];
        add(wrap(wrapper, text));
    }
    return corpus;
}

}  // namespace

class TestUrlNode : public QObject {
    Q_OBJECT

private:
    // corpus_ and oracle_ are parallel: entry i of one answers entry i of the other. initTestCase
    // fills both before the data function and the rows run.
    std::vector<std::string> corpus_;
    std::vector<std::string> oracle_;  // Node's href, or "failure"
    // A row listed in known_differences counts in known_ even when both sides turn out to agree,
    // so in a run without failures the two counters add up to the corpus size.
    int agreed_ = 0;
    int known_ = 0;

private slots:
    void initTestCase() {
        const QString node = QStandardPaths::findExecutable("node");
        if (node.isEmpty()) {
            // Skipping here, in the init function, makes Qt Test leave out the comparison rows
            // too, so a machine without Node does not fail.
            QSKIP("node is not installed: the differential test against Node's URL needs it");
        }
        corpus_ = make_corpus();
        const std::set<std::string> inputs(corpus_.begin(), corpus_.end());
        for (const auto& [input, reason] : known_differences()) {
            QVERIFY2(inputs.count(input) == 1,
                     qPrintable("stale known difference: " + QString::fromStdString(input)));
        }

        QProcess process;
        process.start(node, {QStringLiteral(VARNELO_TEST_DATA_DIR "/url_node_oracle.mjs")});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        QByteArray request;
        for (const std::string& input : corpus_) {
            // Dumping as JSON escapes tabs and line breaks inside an address, such as those of the
            // wrapper with a tab and a newline, so one line of the request stays one address.
            request += QByteArray::fromStdString(Json(input).dump()) + '\n';
        }
        process.write(request);
        // Closing the channel gives the script end of input once the buffered request has been
        // written; without it a script that reads to the end would wait until the timeout below.
        process.closeWriteChannel();
        QVERIFY2(process.waitForFinished(60000), "node did not answer within 60 s");
        QCOMPARE(process.exitCode(), 0);

        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty()) {
                continue;
            }
            const Json answer = Json::parse(line.toStdString());
            oracle_.push_back(answer.contains("href") ? answer["href"].get<std::string>()
                                                      : std::string("failure"));
        }
        // Answers are matched by position, so one missing or surplus line would shift the pairing;
        // the count is checked before a row is compared.
        QCOMPARE(oracle_.size(), corpus_.size());
    }

    void agrees_with_node_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < corpus_.size(); ++i) {
            QTest::addRow("%zu: %s", i, printable(corpus_[i]).c_str()) << static_cast<int>(i);
        }
    }

    void agrees_with_node() {
        QFETCH(int, index);
        const std::string& input = corpus_[static_cast<std::size_t>(index)];
        const auto url = parse_url(input);
        const std::string ours = url ? url->href() : std::string("failure");
        const std::string& theirs = oracle_[static_cast<std::size_t>(index)];
        const auto known = known_differences().find(input);
        if (known != known_differences().end()) {
            ++known_;
            // The expectation must be set before the comparison it applies to. A listed row that
            // suddenly agrees is then reported as an unexpected pass, which tells that the entry
            // can go.
            QEXPECT_FAIL("", known->second, Abort);
        } else if (ours == theirs) {
            ++agreed_;
        }
        QCOMPARE(QString::fromStdString(ours), QString::fromStdString(theirs));
    }

    void cleanupTestCase() {
        std::printf("node differential: agreed %d / total %zu / known differences %d\n", agreed_,
                    corpus_.size(), known_);
        std::fflush(stdout);
    }
};

QTEST_APPLESS_MAIN(TestUrlNode)
#include "test_url_node.moc"
