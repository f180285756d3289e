// The server's one source of "now", so that the repeat suppression of events,
// the daily move of the audit trail and the statistics times can be tested
// with a clock that the test drives.
#pragma once

#include <ctime>

using kivs_clock_fn = std::time_t (*)();

// Seconds since the epoch from the clock in use (time(nullptr) unless a test
// installed another).
std::time_t kivs_now();

// Installs a clock; null restores the system clock.
void test_set_server_clock(kivs_clock_fn clock);
