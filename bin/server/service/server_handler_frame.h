// Small pieces that the environment, connection, information, descriptor and
// diagnostics handlers share: the log lines of a handler frame and the
// driver's success test.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kivlog.h"

// Log lines formatted only when the mask asks for them.
#define KIVS_LOG_ENTRY(...)              \
    do {                                 \
        if (kivlog_on(KIVLOG_ENTRY))     \
            log_msg(__VA_ARGS__);        \
    } while (0)
#define KIVS_LOG_EXIT(...)               \
    do {                                 \
        if (kivlog_on(KIVLOG_EXIT))      \
            log_msg(__VA_ARGS__);        \
    } while (0)
#define KIVS_LOG_BITS(bits, ...)         \
    do {                                 \
        if (kivlog_on(bits))             \
            log_msg(__VA_ARGS__);        \
    } while (0)

inline bool kivs_succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The length of a text block to return: the driver's length plus its
// terminator (strnlen of what the buffer holds when the driver answered
// SQL_NTS or a negative length), never more than buffer_length, 0 without a
// buffer or room.
inline std::int32_t kivs_text_out_length(const char *buffer, std::int64_t buffer_length, std::int64_t driver_length)
{
    if (buffer == nullptr || buffer_length <= 0)
        return 0;
    std::int64_t n = driver_length;
    if (n < 0) {
        std::size_t used = 0;
        while (used < static_cast<std::size_t>(buffer_length) && buffer[used] != '\0')
            ++used;
        n = static_cast<std::int64_t>(used);
    }
    n += 1;
    if (n > buffer_length)
        n = buffer_length;
    return static_cast<std::int32_t>(n);
}

// A zeroed buffer that a driver-manager call writes in place of a client's
// output block: twice the block's capacity and some more, since a driver or
// the driver manager may write past the length it was given (a terminator, a
// converted text). Only what the block holds is then copied out.
// The area handed out starts 16 bytes into the allocation, so that a driver
// that writes a terminator before a zero-length buffer stays inside it too.
struct kivs_scratch {
    char *base = nullptr;
    char *data = nullptr;
    std::size_t size = 0;
    explicit kivs_scratch(std::int64_t capacity)
    {
        size = static_cast<std::size_t>(capacity > 0 ? capacity : 0) * 2 + 64;
        base = static_cast<char *>(std::calloc(1, size + 16));
        data = base ? base + 16 : nullptr;
    }
    ~kivs_scratch() { std::free(base); }
    kivs_scratch(const kivs_scratch &) = delete;
    kivs_scratch &operator=(const kivs_scratch &) = delete;
    // Copies n bytes (within 0..capacity) to out; n, or 0 without out.
    std::int32_t copy_to(char *out, std::int32_t n, std::int32_t capacity) const
    {
        if (!out || !data || n <= 0)
            return 0;
        if (n > capacity)
            n = capacity;
        std::memcpy(out, data, static_cast<std::size_t>(n));
        return n;
    }
};
