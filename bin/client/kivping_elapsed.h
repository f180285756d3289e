// The elapsed time that the connection-test program prints with -e, as
// whole seconds and milliseconds between two times of day.
#pragma once

#include <sys/time.h>

struct kivping_elapsed {
    long seconds;
    long milliseconds;
};

// A second is borrowed only when the end's microseconds are below the
// start's; the milliseconds are the microseconds cut, never rounded.
constexpr kivping_elapsed kivping_elapsed_between(const timeval &start, const timeval &end)
{
    long seconds = static_cast<long>(end.tv_sec - start.tv_sec);
    long micro = static_cast<long>(end.tv_usec - start.tv_usec);
    if (end.tv_usec < start.tv_usec) {
        seconds -= 1;
        micro += 1000000;
    }
    return {seconds, micro / 1000};
}
