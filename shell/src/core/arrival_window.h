#pragma once

#include <cstdint>
#include <deque>

namespace varnelo::core {

// What arrived within the last `window_ms` milliseconds, counted when it arrived: a transfer
// that trickles for a minute and then sends the bulk is counted by the bulk's own minute, not
// by when the transfer began. Times are any monotonic clock's milliseconds, never going back.
class ArrivalWindow {
public:
    explicit ArrivalWindow(std::int64_t window_ms) : window_ms_(window_ms) {}

    void add(std::int64_t now_ms, std::int64_t amount);
    // The sum of what arrived in the last window (and up to a tenth of a second before).
    std::int64_t total(std::int64_t now_ms);

private:
    void forget_before(std::int64_t now_ms);

    struct Arrival {
        std::int64_t at_ms;
        std::int64_t amount;
    };
    std::int64_t window_ms_;
    // Arrivals close together share an entry, stamped with the first of them, so that a
    // transfer reported in thousands of small pieces keeps few.
    std::deque<Arrival> arrivals_;
    std::int64_t sum_ = 0;
};

}  // namespace varnelo::core
