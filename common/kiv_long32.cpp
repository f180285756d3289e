// strtol with a 32-bit target's results.
#include "kiv_long32.h"

#include <cerrno>
#include <cstdlib>

// Converts with the 64-bit strtoll and clamps afterwards, so a wide value cannot lose its high
// bits unnoticed.
kiv_long32 kiv_strtol32(const char *text, int base) noexcept
{
    if (text == nullptr)
        return {0, false, false, text};
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, base);
    const bool range = errno == ERANGE;
    kiv_long32 r{};
    r.whole = end != text && *end == '\0';
    r.end = end;
    if (range || v <= INT32_MIN || v >= INT32_MAX) {
        r.overflow = true;
        // strtoll itself saturates on ERANGE, so the sign of v still picks the right limit.
        r.value = v < 0 ? INT32_MIN : INT32_MAX;
    } else {
        r.value = static_cast<std::int32_t>(v);
    }
    return r;
}
