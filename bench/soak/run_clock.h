#pragma once

#include <chrono>

// Milliseconds on the steady clock since the first call: the one time line of a soak's requests, faults,
// boxes and samples.
inline double run_clock_ms() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
}
