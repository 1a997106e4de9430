#include "core/arrival_window.h"

namespace varnelo::core {

namespace {

// Arrivals this close to an entry's first join it: at most a few hundred entries a minute, and
// an entry is forgotten this much after its first arrival has left the window, so that no
// arrival is forgotten early.
constexpr std::int64_t JOIN_MS = 100;

}  // namespace

void ArrivalWindow::add(std::int64_t now_ms, std::int64_t amount) {
    if (amount <= 0) {
        return;
    }
    forget_before(now_ms);
    if (!arrivals_.empty() && now_ms - arrivals_.back().at_ms < JOIN_MS) {
        arrivals_.back().amount += amount;
    } else {
        arrivals_.push_back({now_ms, amount});
    }
    sum_ += amount;
}

std::int64_t ArrivalWindow::total(std::int64_t now_ms) {
    forget_before(now_ms);
    return sum_;
}

void ArrivalWindow::forget_before(std::int64_t now_ms) {
    while (!arrivals_.empty() && now_ms - arrivals_.front().at_ms >= window_ms_ + JOIN_MS) {
        sum_ -= arrivals_.front().amount;
        arrivals_.pop_front();
    }
}

}  // namespace varnelo::core
