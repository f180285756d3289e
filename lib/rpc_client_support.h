// What the generated client stubs use to turn their parameters into the
// argument descriptors of RPCExec and the replies back into the caller's
// variables. The client trusts no length in a reply: a received length is
// written back only within 0..capacity.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "qmrpc.h"
#include "rpc_call.h"

namespace rpcclient {

inline constexpr std::int32_t CELL_BYTES = 40;

// An input block or array of `length` bytes (0 when data is null; a
// negative length other than SQL_NTS sends nothing).
RpcArgDesc in_block(std::int32_t length, const void *data);
// An input array of `count` 16-bit elements (nothing when the count is not
// positive or too large to be a block).
RpcArgDesc in_array(std::int32_t count, const SQLSMALLINT *data);
// A NUL-terminated text sent with its terminator; none: nothing.
RpcArgDesc text_block(const char *text);
// An output block with the caller's capacity (*length; none or a null buffer:
// capacity 0), or a fixed capacity.
RpcArgDesc out_block(std::int32_t *length, void *buffer);
RpcArgDesc out_block(std::int32_t capacity, void *buffer);
// A variant array of count items.
RpcArgDesc wv(std::int32_t count, RpcWvItem *items);

// After a successful call: the received length into *length, clamped to the
// capacity that was offered.
void received(const RpcArgDesc *d, std::int32_t *length, const void *buffer);
// When the runtime allocated a reply buffer of its own (capacity 0), frees it:
// the stub's callers receive only into their own buffers.
void drop_foreign(RpcArgDesc *d, const void *buffer);


// One REAL/DOUBLE value as a single 40-byte cell.
struct cell {
    char bytes[CELL_BYTES] = {};
    RpcArgDesc put(double value);
    RpcArgDesc receive();
    // Converts the received cell into *value (none: nothing); a reply shorter
    // than a cell reads as 0.
    void get(const RpcArgDesc *d, float *value) const;
    void get(const RpcArgDesc *d, double *value) const;
};

// count values formatted into a zeroed buffer of count cells.
struct cells_send {
    char *buffer = nullptr;
    std::int32_t bytes = 0;
    bool good = true;
    cells_send(std::int32_t count, const float *values);
    cells_send(std::int32_t count, const double *values);
    ~cells_send();
    cells_send(const cells_send &) = delete;
    cells_send &operator=(const cells_send &) = delete;
    bool ok() const { return good; }
    RpcArgDesc desc() const;
};

// A zeroed buffer of *count cells for the reply; get() converts the received
// cells into the caller's array and sets *count to their number.
struct cells_receive {
    char *buffer = nullptr;
    std::int32_t bytes = 0;
    bool good = true;
    explicit cells_receive(const std::int32_t *count);
    ~cells_receive();
    cells_receive(const cells_receive &) = delete;
    cells_receive &operator=(const cells_receive &) = delete;
    bool ok() const { return good; }
    RpcArgDesc desc() const;
    void get(const RpcArgDesc *d, std::int32_t *count, float *values) const;
    void get(const RpcArgDesc *d, std::int32_t *count, double *values) const;
};

}  // namespace rpcclient
