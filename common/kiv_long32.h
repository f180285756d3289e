// Signed numbers read from connection strings and odbc.ini files with the
// results of strtol on a 32-bit target, whatever the width of long here: a
// value at or beyond the 32-bit limits reads as LONG_MIN or LONG_MAX there,
// and counts as overflow, so no setting is taken by truncation.
#pragma once

#include <cstdint>

struct kiv_long32 {
    std::int32_t value;  // clamped to INT32_MIN..INT32_MAX; 0 when nothing converted
    bool whole;          // digits were read and nothing follows them
    bool overflow;       // the value is at or beyond a 32-bit limit
    const char *end;     // after the digits read (text itself when none were)
};

// strtol(text, base) as above; a null text converts nothing.
kiv_long32 kiv_strtol32(const char *text, int base) noexcept;
