/*
 * Stretches every test deadline by SORVI_TEST_TIME_SCALE, read once on the first call to `scaled`.
 * `usual_deadline` and `until` both go through `scaled`, so the one setting covers all waits.
 */
#include "deadlines.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace moldura::testing {

namespace {

double read_time_scale()
{
    const char* text = std::getenv("SORVI_TEST_TIME_SCALE");
    if (!text || !*text)
        return 1;
    std::string_view given(text);
    double scale = 0;
    auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), scale);
    // `!(scale > 0)` also rejects NaN, and trailing text such as "2x" is refused. A bad value
    // records a test failure and falls back to 1.
    if (error != std::errc() || end != given.data() + given.size() || !(scale > 0)) {
        ADD_FAILURE() << "SORVI_TEST_TIME_SCALE must be a positive number, such as 2 or 1.5, not '" << given
                      << "'";
        return 1;
    }
    return scale;
}

} // namespace

std::chrono::milliseconds scaled(std::chrono::milliseconds deadline)
{
    static const double scale = read_time_scale();
    // Rounds to the nearest millisecond: 3 ms at scale 0.5 gives 1.5 + 0.5, truncated to 2.
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(double(deadline.count()) * scale + 0.5));
}

std::chrono::milliseconds usual_deadline()
{
    return scaled(std::chrono::seconds(10));
}

bool until(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + scaled(deadline);
    while (!condition()) {
        // The condition is tested at least once before the deadline is looked at, even when the
        // deadline is zero.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace moldura::testing
