// operator_pin: the one form of a PIN hash the shell takes, the base64 it is written in, and the
// locks that wrong PINs earn.

#include <QtTest>

#include <string>
#include <vector>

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

    // Five wrong PINs lock; each lock after it twice the one before, up to an hour. Trying
    // every 4-digit PIN takes weeks instead of a day.
    void wrong_pins_earn_longer_locks() {
        const std::int64_t start = 1'800'000'000'000;
        std::int64_t now = start;
        PinLockout state;
        std::vector<std::int64_t> lengths;
        int tries = 0;
        while (now - start < 24LL * 3'600'000) {
            const int locks = state.locks;
            state = after_wrong_pin(state, now);
            ++tries;
            if (state.locks > locks) {
                QCOMPARE(state.wrong, 0);
                lengths.push_back(pin_lock_left_ms(state, now));
                now = state.locked_until;
            } else {
                QCOMPARE(pin_lock_left_ms(state, now), 0);
                now += 1000;
            }
        }
        const std::vector<std::int64_t> first = {60'000,  120'000,   240'000,   480'000,
                                                 960'000, 1'920'000, 3'600'000, 3'600'000};
        QVERIFY(lengths.size() > first.size());
        QCOMPARE(std::vector<std::int64_t>(lengths.begin(), lengths.begin() + 8), first);
        QVERIFY2(tries < 150, qPrintable(QString::number(tries)));
        QCOMPARE(pin_lock_length_ms(1000), LONGEST_PIN_LOCK_MS);
    }

    // The lock's end is wall-clock time, kept over a restart: a clock set back meanwhile does
    // not make it longer than it was.
    void clock_set_back_does_not_stretch_a_lock() {
        PinLockout state{0, 2, 1'800'000'120'000};
        QCOMPARE(pin_lock_left_ms(state, 1'800'000'000'000), 120'000);
        QCOMPARE(pin_lock_left_ms(state, 1'800'000'100'000), 20'000);
        QCOMPARE(pin_lock_left_ms(state, 1'700'000'000'000), 120'000);
        QCOMPARE(pin_lock_left_ms(state, 1'800'000'120'000), 0);
        QCOMPARE(pin_lock_left_ms(PinLockout{3, 0, 0}, 0), 0);
    }

    void lockout_file_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("kept") << QByteArray("3 2 1800000120000\n") << true;
        QTest::newRow("afresh") << QByteArray("0 0 0\n") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("no line feed") << QByteArray("3 2 1800000120000") << false;
        QTest::newRow("carriage return") << QByteArray("3 2 1800000120000\r\n") << false;
        QTest::newRow("two numbers") << QByteArray("3 2\n") << false;
        QTest::newRow("four numbers") << QByteArray("3 2 1 0\n") << false;
        QTest::newRow("two spaces") << QByteArray("3  2 1\n") << false;
        QTest::newRow("sign") << QByteArray("+3 2 1\n") << false;
        QTest::newRow("negative") << QByteArray("-3 2 1\n") << false;
        QTest::newRow("not a number") << QByteArray("x 2 1\n") << false;
        QTest::newRow("too many wrong for no lock") << QByteArray("5 0 0\n") << false;
        QTest::newRow("past 64 bits") << QByteArray("0 1 99999999999999999999\n") << false;
    }

    void lockout_file() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const std::optional<PinLockout> state = parse_pin_lockout(text.toStdString());
        QCOMPARE(state.has_value(), valid);
        if (state) {
            QCOMPARE(QByteArray::fromStdString(write_pin_lockout(*state)), text);
        }
    }
};

QTEST_APPLESS_MAIN(OperatorPinTest)
#include "test_operator_pin.moc"
