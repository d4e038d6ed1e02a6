/*
 * Keeps a failure count per address and derives the delay from it; it only returns the delay and
 * does not wait itself. Both public calls take the mutex, and forget_stale runs under the lock its
 * caller holds.
 */
#include "auth/failure_throttle.h"

#include <algorithm>

FailureThrottle::FailureThrottle(Clock clock) : clock_(std::move(clock)) {}

void FailureThrottle::forget_stale(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.last > FORGET_AFTER; });
    if (entries_.size() < MAX_ADDRESSES) {
        return;
    }
    // Still full of fresh addresses: the one quiet the longest makes room.
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
    });
    entries_.erase(oldest);
}

std::chrono::milliseconds FailureThrottle::record_failure(const std::string& address) {
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        // Making room before the insert keeps the table within MAX_ADDRESSES.
        forget_stale(now);
        found = entries_.emplace(address, Entry{}).first;
    } else if (now - found->second.last > FORGET_AFTER) {
        // Stale entries are swept only when a new address arrives, so a returning one may still
        // have its old count.
        found->second.failures = 0;
    }
    Entry& entry = found->second;
    entry.last = now;
    // The cap keeps the counter from overflowing.
    entry.failures = std::min(entry.failures + 1, 1000);
    const int slowed = entry.failures - FREE_FAILURES;
    if (slowed <= 0) {
        return std::chrono::milliseconds{0};
    }
    // Failures 1 to 3 cost nothing, the 4th 250 ms, then 500, 1000 and 2000, and from the 8th on
    // 4000.
    std::chrono::milliseconds delay = FIRST_DELAY;
    for (int step = 1; step < slowed && delay < MAX_DELAY; ++step) {
        delay *= 2;
    }
    return std::min(delay, MAX_DELAY);
}

void FailureThrottle::record_success(const std::string& address) {
    const std::lock_guard lock(mutex_);
    entries_.erase(address);
}
