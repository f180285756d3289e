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

// The bytes of a text before its terminator within `room` bytes of row
// (`room` when there is none); wide text ends on a zero unit at a pair
// boundary. 0 without a row.
inline std::size_t kiv_text_bytes(const void *row, std::size_t room, bool wide)
{
    const auto *bytes = static_cast<const unsigned char *>(row);
    if (bytes == nullptr)
        return 0;
    if (!wide)
        return strnlen(reinterpret_cast<const char *>(bytes), room);
    for (std::size_t at = 0; at + 1 < room; at += 2)
        if (bytes[at] == 0 && bytes[at + 1] == 0)
            return at;
    return room;
}

// Whether a driver that reads a text or binary row of `room` bytes by its
// length value v stays inside the row: a length from 0 to the row's bytes,
// SQL_NTS with a terminator inside the row, or a value by which it reads
// nothing (SQL_NULL_DATA -1, SQL_DATA_AT_EXEC -2, SQL_DEFAULT_PARAM -5,
// the data-at-execution lengths from -100 down, and SQL_COLUMN_IGNORE -6 for
// bound columns). The serving process refuses any other length before its
// driver sees it; the client keeps such lengths of the rows an operation
// does not read off the wire.
inline bool kiv_byte_row_ok(std::int64_t v, const void *row, std::size_t room, bool wide, bool column)
{
    if (v == -1 || v == -2 || v == -5 || v <= -100 || (column && v == -6))
        return true;
    if (v >= 0)
        return static_cast<std::uint64_t>(v) <= room;
    if (v == -3)
        return row != nullptr && kiv_text_bytes(row, room, wide) < room;
    return false;
}
