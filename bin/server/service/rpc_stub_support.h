// What the generated server stubs use to unpack a call's arguments for its
// handler and to hand the outputs back to the RPC runtime.
//
// The runtime gives a stub one RpcArgDesc per argument: scalars in the value
// word, blocks and arrays as (size, value) with the data allocated by the
// runtime (an output at the capacity the client allowed, inside the guard
// and slack of rpc_output.h, so that a handler may give it to a driver as it
// is). These helpers promise the handler three things: every output is
// zeroed before it runs; every length it returns is clamped to what was
// allocated (whole elements for arrays); and a buffer that a client's
// BufferLength argument describes is never described as larger than what was
// allocated, nor as any size at all when there is none. Nothing here reads a
// byte beyond the size the runtime gave.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "qmrpc.h"
#include "rpc_call.h"

namespace rpcstub {

// Width of one REAL/DOUBLE text cell and its format.
inline constexpr std::int32_t CELL_BYTES = 40;

// Scalars from the address that __RPCextractarg gave (0 for none).
std::int16_t in_int16(void *value);
std::int32_t in_int32(void *value);
SQLLEN in_sqllen(void *value);
SQLULEN in_sqlulen(void *value);
std::uint32_t in_handle(void *value);
RpcHandle *in_rpc_handle(void *value);

// The word __RPCsetarg takes for a scalar result (sign-extended).
template <typename T>
std::uint64_t word(T value)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// The descriptor of a block argument, and its data (null for none).
RpcArgDesc *desc(void *arg);
void *data(RpcArgDesc *d);

// An input block or array: its length in bytes rounded down to whole elements,
// and its data, null when nothing arrived.
struct in_block {
    std::int32_t length;
    const void *data;
    in_block(void *arg, std::size_t element);
};

// An output block or array: `length` holds the allocated capacity (whole
// elements) when the handler runs; `data` is zeroed, null when the client
// allowed nothing.
struct out_block {
    std::int32_t length;
    void *data;
    std::int32_t capacity;
    std::size_t element;
    bool text;
    void *buffer;              // the runtime's buffer, handed back unchanged
    out_block(void *arg, std::size_t element, bool text);
    // The length to return: within 0..capacity and whole elements. A text
    // block whose handler left SQL_NTS (-3) returns its text and terminator.
    std::int32_t finish() const;
};

// A BufferLength argument that sizes an output block: 0 when the client
// allowed no block, otherwise never larger than the block's allocated
// capacity (a negative value passes, for the driver to refuse).
SQLSMALLINT clamp_buffer_length(SQLSMALLINT value, std::int32_t capacity);
SQLINTEGER clamp_buffer_length(SQLINTEGER value, std::int32_t capacity);
SQLULEN clamp_buffer_length(SQLULEN value, std::int32_t capacity);

// One cell: the first 40 bytes of an input block, read as decimal text (an
// absent or empty cell reads as 0). Float narrowing gives +-inf out of range.
double in_cell_double(void *arg);
float in_cell_float(void *arg);

// Writes value into the first cell of an output block and returns the length
// to send: 40, or 0 when the client allowed less than one cell.
std::int32_t out_cell(RpcArgDesc *d, double value);


// Input cells converted into an array of values for the handler.
template <typename T>
struct cells_in {
    std::int32_t count = 0;
    T *values = nullptr;
    bool allocated = true;
    explicit cells_in(void *arg);
    ~cells_in();
    cells_in(const cells_in &) = delete;
    cells_in &operator=(const cells_in &) = delete;
    bool ok() const { return allocated; }
};

// Output cells: the handler fills up to `count` values (count in: as many as
// the client's capacity holds; out: how many it wrote); finish() writes them
// into the block and gives the length to return.
template <typename T>
struct cells_out {
    std::int32_t count = 0;
    T *values = nullptr;
    RpcArgDesc *block = nullptr;
    std::int32_t room = 0;
    bool allocated = true;
    explicit cells_out(void *arg);
    ~cells_out();
    cells_out(const cells_out &) = delete;
    cells_out &operator=(const cells_out &) = delete;
    bool ok() const { return allocated; }
    std::int32_t finish();
    void *data() const;
};

// An input variant array.
struct wv_in {
    std::int32_t count;
    RpcWvItem *items;
    explicit wv_in(void *arg);
};

// An output variant array whose items the runtime allocated from the
// client's shapes: each item's data is zeroed before the handler runs, and
// finish() clamps every item's length back to what was allocated.
struct wv_out {
    std::int32_t count = 0;
    RpcWvItem *items = nullptr;
    std::int32_t *allocated_lengths = nullptr;
    bool allocated = true;
    void *buffer = nullptr;    // the runtime's item array, handed back unchanged
    explicit wv_out(void *arg);
    ~wv_out();
    wv_out(const wv_out &) = delete;
    wv_out &operator=(const wv_out &) = delete;
    bool ok() const { return allocated; }
    std::int32_t finish();
};

extern template struct cells_in<float>;
extern template struct cells_in<double>;
extern template struct cells_out<float>;
extern template struct cells_out<double>;

}  // namespace rpcstub
