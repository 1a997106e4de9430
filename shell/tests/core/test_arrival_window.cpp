// Amounts counted by when they arrived, over a sliding window: the download byte budget.

#include <QtTest>

#include "core/arrival_window.h"

using namespace varnelo::core;

class ArrivalWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A download that sends 1 MB, trickles for over a minute, then sends 150 MB: the bulk is
    // counted in its own minute, whenever the download began.
    void bulk_after_a_trickle_is_counted_in_its_own_minute() {
        constexpr std::int64_t MB = 1024 * 1024;
        ArrivalWindow window(60'000);
        window.add(0, MB);
        for (std::int64_t t = 1000; t <= 65'000; t += 1000) {
            window.add(t, 1);
        }
        QVERIFY(window.total(65'000) < MB);
        window.add(65'500, 150 * MB);
        QVERIFY(window.total(65'500) > 150 * MB);
    }

    void what_arrived_a_window_ago_is_forgotten() {
        ArrivalWindow window(60'000);
        window.add(0, 10);
        window.add(30'000, 20);
        QCOMPARE(window.total(59'999), std::int64_t(30));
        QCOMPARE(window.total(60'100), std::int64_t(20));
        QCOMPARE(window.total(90'100), std::int64_t(0));
        // Nothing negative or empty is counted.
        window.add(90'100, 0);
        window.add(90'100, -5);
        QCOMPARE(window.total(90'100), std::int64_t(0));
    }

    // Thousands of small pieces close together are joined, and still leave the window in time.
    void many_small_pieces_are_all_counted_and_all_forgotten() {
        ArrivalWindow window(60'000);
        for (std::int64_t t = 0; t < 10'000; ++t) {
            window.add(t, 3);
        }
        QCOMPARE(window.total(10'000), std::int64_t(30'000));
        QCOMPARE(window.total(70'100), std::int64_t(0));
    }
};

QTEST_GUILESS_MAIN(ArrivalWindowTest)
#include "test_arrival_window.moc"
