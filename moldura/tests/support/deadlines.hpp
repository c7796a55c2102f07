#pragma once

// The deadlines of the tests, all stretched by the one reading of SORVI_TEST_TIME_SCALE.

#include <chrono>
#include <functional>

namespace moldura::testing {

// A test's deadline as this machine gets it: multiplied by SORVI_TEST_TIME_SCALE (a positive number, default
// 1), which a slow or loaded machine raises. Every deadline of the tests goes through here.
std::chrono::milliseconds scaled(std::chrono::milliseconds deadline);

// The deadline of most waits of the tests, for what comes promptly on an idle machine: ten seconds, scaled.
std::chrono::milliseconds usual_deadline();

// Polls a condition that other threads make true, without a fixed sleep, until the deadline (scaled); false
// when it never held.
bool until(
    const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace moldura::testing
