// operator_pin: the one form of a PIN hash the shell takes, and the base64 it is written in.

#include <QtTest>

#include <string>

#include "core/operator_pin.h"

using namespace varnelo::core;

namespace {

// hashlib.pbkdf2_hmac('sha256', b'2468', b'till-salt-0001', 10000), base64.
constexpr const char* GOOD =
    "pbkdf2-sha256$10000$dGlsbC1zYWx0LTAwMDE=$mi8uReD5VPF0wCrWlUv3VGbzWAWY88LozCjm36lYZRc=";

}  // namespace

class OperatorPinTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void base64_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray("") << true << QByteArray();
        QTest::newRow("padded") << QByteArray("aGk=") << true << QByteArray("hi");
        QTest::newRow("unpadded") << QByteArray("aGk") << true << QByteArray("hi");
        QTest::newRow("two pads") << QByteArray("aA==") << true << QByteArray("h");
        QTest::newRow("all symbols") << QByteArray("+/8=") << true << QByteArray("\xfb\xff");
        QTest::newRow("url-safe alphabet") << QByteArray("-_8=") << false << QByteArray();
        QTest::newRow("pad inside") << QByteArray("a=k=") << false << QByteArray();
        QTest::newRow("three pads") << QByteArray("a===") << false << QByteArray();
        QTest::newRow("lone character") << QByteArray("aGkaa") << false << QByteArray();
        QTest::newRow("stray bits") << QByteArray("aGl=") << false << QByteArray();
        QTest::newRow("white space") << QByteArray("aG k=") << false << QByteArray();
    }

    void base64() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto decoded = decode_base64(text.toStdString());
        QCOMPARE(decoded.has_value(), valid);
        if (valid) {
            QCOMPARE(QByteArray::fromStdString(*decoded), bytes);
        }
    }

    void reads_the_hash() {
        const PinHashResult result = parse_pin_hash(GOOD);
        QVERIFY2(result.pin, result.error.c_str());
        QCOMPARE(result.pin->iterations, 10000u);
        QCOMPARE(QByteArray::fromStdString(result.pin->salt), QByteArray("till-salt-0001"));
        QCOMPARE(result.pin->hash.size(), std::size_t(32));
    }

    void refuses_other_forms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString salt = "dGlsbC1zYWx0LTAwMDE=";
        const QString hash = "mi8uReD5VPF0wCrWlUv3VGbzWAWY88LozCjm36lYZRc=";
        QTest::newRow("the PIN itself") << "2468"
                                        << "does not start with pbkdf2-sha256$";
        QTest::newRow("empty") << ""
                               << "does not start with";
        QTest::newRow("other algorithm")
            << "pbkdf2-sha1$10000$" + salt + "$" + hash << "does not start with";
        QTest::newRow("upper case")
            << "PBKDF2-SHA256$10000$" + salt + "$" + hash << "does not start with";
        QTest::newRow("three parts") << "pbkdf2-sha256$10000$" + hash << "exactly four parts";
        QTest::newRow("five parts") << "pbkdf2-sha256$10000$" + salt + "$" + hash + "$x"
                                    << "exactly four parts";
        QTest::newRow("iterations not a number")
            << "pbkdf2-sha256$many$" + salt + "$" + hash << "not a number";
        QTest::newRow("iterations signed")
            << "pbkdf2-sha256$+10000$" + salt + "$" + hash << "not a number";
        QTest::newRow("iterations leading zero")
            << "pbkdf2-sha256$010000$" + salt + "$" + hash << "not a number";
        QTest::newRow("iterations huge")
            << "pbkdf2-sha256$99999999999999999999999$" + salt + "$" + hash << "not a number";
        QTest::newRow("too few iterations")
            << "pbkdf2-sha256$1000$" + salt + "$" + hash << "between 10000 and 2000000";
        QTest::newRow("too many iterations")
            << "pbkdf2-sha256$2000001$" + salt + "$" + hash << "between 10000 and 2000000";
        QTest::newRow("salt too short")
            << "pbkdf2-sha256$10000$c2FsdA==$" + hash << "the salt must be";
        QTest::newRow("salt not base64")
            << "pbkdf2-sha256$10000$s@lt*salt$" + hash << "the salt must be";
        QTest::newRow("hash too short")
            << "pbkdf2-sha256$10000$" + salt + "$" + salt << "the hash must be 32 bytes";
        QTest::newRow("hash in hex")
            << "pbkdf2-sha256$10000$" + salt +
                   "$9a2f2e45e0f954f174c02ad6954bf75466f3580598f3c2e8cc28e6dfa958651"
            << "the hash must be 32 bytes";
    }

    void refuses_other_forms() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const PinHashResult result = parse_pin_hash(text.toStdString());
        QVERIFY(!result.pin);
        const QString message = QString::fromStdString(result.error);
        QVERIFY2(message.contains(error), qPrintable(message));
        // What was written may be a PIN: the message never repeats it.
        QVERIFY2(text.isEmpty() || !message.contains(text), qPrintable(message));
        QVERIFY(!message.contains("2468"));
    }
};

QTEST_APPLESS_MAIN(OperatorPinTest)
#include "test_operator_pin.moc"
