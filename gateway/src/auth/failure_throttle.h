#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Slows down guessing: after a few refused tokens from one address, each further refusal is answered
// only after a delay that doubles up to a bound. A success from the address clears its count; an address
// quiet for a while is forgotten. The table holds a bounded number of addresses, so a flood of sources
// cannot grow it without end.
class FailureThrottle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int FREE_FAILURES = 3;
    static constexpr std::chrono::milliseconds FIRST_DELAY{250};
    static constexpr std::chrono::milliseconds MAX_DELAY{4000};
    static constexpr std::chrono::minutes FORGET_AFTER{15};
    static constexpr std::size_t MAX_ADDRESSES = 10000;

    explicit FailureThrottle(Clock clock = std::chrono::steady_clock::now);

    // Counts a refusal and returns how long to hold its answer back.
    std::chrono::milliseconds record_failure(const std::string& address);
    void record_success(const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        std::chrono::steady_clock::time_point last;
    };
    void forget_stale(std::chrono::steady_clock::time_point now);

    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};
