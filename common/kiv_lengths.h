// The one rule for the length of an output block as it travels back: what its
// writer says it holds, never below 0, never beyond the capacity it was
// given. The client stubs clamp a reply with it, the server stubs and the
// runtime clamp what a handler returns, and the handlers measure a driver's
// text with it; header-only, so the runtime (rpc/) uses it without linking
// the common runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// length within 0..capacity (a negative capacity holds nothing), rounded down
// to whole elements of `element` bytes.
constexpr std::int32_t kiv_clamp_length(std::int64_t length, std::int64_t capacity, std::int64_t element = 1)
{
    if (capacity > INT32_MAX)
        capacity = INT32_MAX;
    std::int64_t n = length < 0 ? 0 : length > capacity ? capacity : length;
    if (element > 1)
        n -= n % element;
    return static_cast<std::int32_t>(n);
}

// The block length of a text in a buffer of `capacity` bytes: its length and
// the terminator, or, when the length is negative (SQL_NTS, or a driver that
// gave none), what the buffer holds before its first NUL and the terminator;
// clamped as above. 0 without a buffer.
inline std::int32_t kiv_text_length(const char *text, std::int64_t length, std::int64_t capacity)
{
    if (text == nullptr || capacity <= 0)
        return 0;
    if (length < 0)
        length = static_cast<std::int64_t>(strnlen(text, static_cast<std::size_t>(capacity)));
    return kiv_clamp_length(length < capacity ? length + 1 : capacity, capacity);
}
