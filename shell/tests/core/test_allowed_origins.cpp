// allowed_origins: which entries an administrator may write, how they are normalised, and
// which addresses each lets a POS window go to.

#include <QtTest>

#include <string>
#include <vector>

#include "core/allowed_origins.h"

using namespace varnelo::core;

// Three tables, each with a test function that runs once per row. Parsing gives either a pattern
// or an error text, and the first two tables cover one outcome each. The third parses its entries
// in the same way before it matches addresses, so it relies on the normal form that the first one
// checks.
class AllowedOriginsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_entries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");
        QTest::addColumn<int>("port");
        QTest::newRow("https") << "https://pay.example-psp.com"
                               << "https://pay.example-psp.com" << 443;
        QTest::newRow("http with a port") << "http://10.0.0.5:9000"
                                          << "http://10.0.0.5:9000" << 9000;
        // The scheme's default port disappears from the text but stays in the port field, so this
        // entry equals one written without it.
        QTest::newRow("default port written out") << "https://a.example:443"
                                                  << "https://a.example" << 443;
        QTest::newRow("upper case") << "HTTPS://Pay.Example.COM"
                                    << "https://pay.example.com" << 443;
        QTest::newRow("subdomains") << "https://*.example.com"
                                    << "https://*.example.com" << 443;
        QTest::newRow("subdomains with a port") << "http://*.localhost:8080"
                                                << "http://*.localhost:8080" << 8080;
        // The host is kept in its ASCII form, the one in which URLs carry international names.
        QTest::newRow("international domain") << "https://bücher.example"
                                              << "https://xn--bcher-kva.example" << 443;
        QTest::newRow("IPv6") << "http://[::1]:81"
                              << "http://[::1]:81" << 81;
        // In the short form the last number fills the remaining bytes, so 127.1 means 127.0.0.1.
        // Port 80 comes from the scheme.
        QTest::newRow("IPv4 shorthand") << "http://127.1"
                                        << "http://127.0.0.1" << 80;
    }

    void reads_entries() {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QFETCH(int, port);
        const OriginPatternResult result = parse_origin_pattern(text.toStdString());
        QVERIFY2(result.pattern, result.error.c_str());
        QCOMPARE(QString::fromStdString(result.pattern->text()), normalised);
        // Cast because QCOMPARE wants both sides to have the same type.
        QCOMPARE(int(result.pattern->port), port);
    }

    // The second column is only a part of the message, enough to tell which rule refused the
    // entry.
    void refuses_entries_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("bare word") << "example.com"
                                   << "not an origin";
        QTest::newRow("empty") << ""
                               << "not an origin";
        QTest::newRow("path") << "https://pay.example.com/checkout"
                              << "no path";
        // Even a lone slash counts as a path in an entry, though the addresses matched later may
        // have one.
        QTest::newRow("trailing slash") << "https://pay.example.com/"
                                        << "no path";
        QTest::newRow("query") << "https://pay.example.com?x"
                               << "no path";
        QTest::newRow("fragment") << "https://pay.example.com#x"
                                  << "no path";
        QTest::newRow("user name") << "https://user@pay.example.com"
                                   << "user name";
        // The C++ escape stands for a single backslash, which URL parsers read as a slash in web
        // addresses.
        QTest::newRow("backslash") << "https://pay.example.com\\x"
                                   << "no path";
        QTest::newRow("space") << "https://pay example.com"
                               << "no path";
        QTest::newRow("other scheme") << "ftp://files.example.com"
                                      << "only http and https";
        QTest::newRow("file") << "file:///etc"
                              << "only http and https";
        QTest::newRow("no host") << "https://"
                                 << "no host";
        QTest::newRow("port only") << "https://:443"
                                   << "no host";
        QTest::newRow("star inside") << "https://pay.*.example.com"
                                     << "may only stand first";
        QTest::newRow("lone star") << "https://*"
                                   << "may only stand first";
        // The star must be followed by a dot; otherwise the entry could also cover names such as
        // badexample.com.
        QTest::newRow("star without dot") << "https://*example.com"
                                          << "may only stand first";
        // An IP address has no subdomains, so a star before one could never match.
        QTest::newRow("star on an address") << "http://*.10.0.0.5"
                                            << "needs a domain";
        // A port has 16 bits, so 65535 is the highest.
        QTest::newRow("port out of range") << "http://a.example:70000"
                                           << "not a valid host";
        QTest::newRow("port not a number") << "http://a.example:x"
                                           << "not a valid host";
        QTest::newRow("bad IPv6") << "http://[::1"
                                  << "not a valid host";
        QTest::newRow("forbidden host code point") << "http://a<b.example"
                                                   << "not a valid host";
    }

    void refuses_entries() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const OriginPatternResult result = parse_origin_pattern(text.toStdString());
        // A refused entry must leave no pattern at all, not a partly filled one next to the error.
        QVERIFY(!result.pattern);
        QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
    }

    void matches_addresses_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        const QStringList psp{"https://pay.example-psp.com"};
        // Only scheme, host and port are compared; path, query and fragment play no part.
        QTest::newRow("same origin, any path")
            << psp << "https://pay.example-psp.com/checkout?id=1#top" << true;
        QTest::newRow("default port spelt out")
            << psp << "https://pay.example-psp.com:443/" << true;
        QTest::newRow("other port") << psp << "https://pay.example-psp.com:8443/" << false;
        QTest::newRow("other scheme") << psp << "http://pay.example-psp.com/" << false;
        // Without a star an entry covers its own host and nothing below it.
        QTest::newRow("subdomain of an exact entry")
            << psp << "https://a.pay.example-psp.com/" << false;
        QTest::newRow("parent of an exact entry") << psp << "https://example-psp.com/" << false;
        QTest::newRow("user name does not change the origin")
            << psp << "https://x@pay.example-psp.com/" << true;
        // The allowed name is only the start of this host; what it really belongs to is evil.test.
        QTest::newRow("look-alike suffix")
            << psp << "https://pay.example-psp.com.evil.test/" << false;
        const QStringList wild{"https://*.example.com"};
        QTest::newRow("subdomain") << wild << "https://shop.example.com/" << true;
        // The star stands for one or more labels, here "a.b".
        QTest::newRow("deeper subdomain") << wild << "https://a.b.example.com/x" << true;
        // At least one label is needed, so a site that uses the bare domain too needs a second
        // entry.
        QTest::newRow("the domain itself") << wild << "https://example.com/" << false;
        // The host does end in "example.com", but the character before it is "d" and not a dot.
        QTest::newRow("no label boundary") << wild << "https://badexample.com/" << false;
        // An entry without a port means the default one, here 443, and not any port.
        QTest::newRow("wildcard keeps the port")
            << wild << "https://shop.example.com:444/" << false;
        QTest::newRow("case of the host") << wild << "https://SHOP.Example.com/" << true;
        const QStringList loopback{"http://127.0.0.1:9000", "http://*.localhost:9001"};
        QTest::newRow("address and port") << loopback << "http://127.0.0.1:9000/" << true;
        QTest::newRow("address, other port") << loopback << "http://127.0.0.1:9001/" << false;
        QTest::newRow("name for the address") << loopback << "http://localhost:9000/" << false;
        QTest::newRow("loopback subdomain") << loopback << "http://till.localhost:9001/" << true;
        QTest::newRow("not a web address") << loopback << "data:text/html,x" << false;
        QTest::newRow("blank") << loopback << "about:blank" << false;
        QTest::newRow("not a URL") << loopback << "::" << false;
        // An empty list allows nothing; it does not mean "no restriction".
        QTest::newRow("no entries") << QStringList() << "http://127.0.0.1:9000/" << false;
    }

    void matches_addresses() {
        QFETCH(QStringList, entries);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        std::vector<OriginPattern> patterns;
        for (const QString& entry : entries) {
            const OriginPatternResult result = parse_origin_pattern(entry.toStdString());
            // A mistyped entry fails its row here. If it were skipped, rows that expect false
            // would pass for the wrong reason.
            QVERIFY2(result.pattern, result.error.c_str());
            patterns.push_back(*result.pattern);
        }
        QCOMPARE(origin_allowed(patterns, url.toStdString()), allowed);
    }
};

// Runs without an application object, as parsing and matching need no event loop.
QTEST_APPLESS_MAIN(AllowedOriginsTest)
#include "test_allowed_origins.moc"
