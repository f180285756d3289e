// The buffers of a served call's outputs, where a handler's driver writes.
//
// A driver, or the driver manager, may write past the length it was given: a
// terminator after a full buffer, one before a buffer it was told holds 0
// bytes, a fixed-size value into a text buffer shorter than the value. So
// every output block or array that the server's runtime hands a stub lies
// inside a larger zeroed allocation, RPC_OUTPUT_GUARD bytes after its start
// and RPC_OUTPUT_SLACK bytes before its end. A handler gives such a buffer to
// the driver as it is; only what its capacity holds ever goes back. Whatever
// stands in for the runtime in a test allocates its outputs the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

inline constexpr std::size_t RPC_OUTPUT_GUARD = 16;    // keeps the buffer 16-byte aligned
inline constexpr std::size_t RPC_OUTPUT_SLACK = 1024;  // any fixed-size value, and a terminator

// A zeroed buffer of `capacity` bytes within its guard and slack; null when
// memory is short or the size cannot be represented.
inline void *rpc_output_alloc(std::size_t capacity) noexcept
{
    if (capacity > SIZE_MAX - RPC_OUTPUT_GUARD - RPC_OUTPUT_SLACK)
        return nullptr;
    auto *base = static_cast<unsigned char *>(std::calloc(1, RPC_OUTPUT_GUARD + capacity + RPC_OUTPUT_SLACK));
    return base ? base + RPC_OUTPUT_GUARD : nullptr;
}

// Frees a buffer of rpc_output_alloc (null: nothing). With wipe, the whole
// allocation is cleared first: a driver may have written into the slack too.
inline void rpc_output_free(void *buffer, std::size_t capacity, bool wipe) noexcept
{
    if (buffer == nullptr)
        return;
    auto *base = static_cast<unsigned char *>(buffer) - RPC_OUTPUT_GUARD;
    if (wipe)
        explicit_bzero(base, RPC_OUTPUT_GUARD + capacity + RPC_OUTPUT_SLACK);
    std::free(base);
}
