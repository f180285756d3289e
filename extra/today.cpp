// Today's date, read once per conversion.
#include <ctime>

#include "qmextra.h"

namespace {

// The last reading of the clock; the client runs on one thread at a time,
// and each thread keeps its own.
thread_local std::tm reading{};
thread_local bool have_reading = false;

const std::tm &read_clock()
{
    const std::time_t now = std::time(nullptr);
    if (!localtime_r(&now, &reading))
        reading = std::tm{};
    have_reading = true;
    return reading;
}

const std::tm &last_reading()
{
    return have_reading ? reading : read_clock();
}

}  // namespace

extern "C" int current_year(void)
{
    return read_clock().tm_year + 1900;
}

extern "C" int current_month(void)
{
    return last_reading().tm_mon + 1;
}

extern "C" int current_day(void)
{
    return last_reading().tm_mday;
}
