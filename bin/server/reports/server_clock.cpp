/*
 * Returns the current time through a replaceable function pointer, where null selects time().
 */
#include "reports/server_clock.h"

namespace {
kivs_clock_fn current_clock = nullptr;
}

std::time_t kivs_now()
{
    return current_clock != nullptr ? current_clock() : std::time(nullptr);
}

void test_set_server_clock(kivs_clock_fn clock)
{
    current_clock = clock;
}
