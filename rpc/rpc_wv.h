// Variant-array arguments: the element count, then per element its type
// byte and what the use asks for (full values, shapes only, or a reply into
// the caller's buffers). Float and double arrays travel in the stored
// floating-point layout (rpc_float.h). Item lengths are local bytes; the
// wire carries SQLLEN/SQLULEN values in 4 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "rpc_call.h"
#include "rpc_handle.h"

// Client, input argument: every item's value. Float and double arrays are
// converted in place to the stored layout first. An item of a kind that
// items cannot have is a programming error of the caller (abort); a scalar
// item without data goes out empty.
void rpc_wv_put_values(RpcHandle *h, RpcWvItem *items, std::int32_t count, bool hidden);

// Client, output-only argument: every item's shape; the type bytes sent are
// kept in sent, for checking the reply.
void rpc_wv_put_shapes(RpcHandle *h, const RpcWvItem *items, std::int32_t count,
                       std::vector<std::uint8_t> *sent);

// Client: reads the reply of an output argument into the caller's items.
// A count other than the request's or a type byte that names no item kind,
// or differs from the request's (other than 0), is code 12; an item longer
// than the caller's buffer is code 18. Nothing is written past the items.
void rpc_wv_get_reply(RpcHandle *h, RpcWvItem *items, std::int32_t count,
                      const std::vector<std::uint8_t> &sent, bool hidden);

// Server: what the runtime allocated for one variant-array argument, so
// that the reply can clamp what a handler wrote and the end of the call can
// free everything.
struct RpcWvOwned {
    std::vector<void *> orig_data;         // the buffer allocated per item
    std::vector<std::int32_t> orig_length;  // bytes allocated for it
    bool replaced = false;  // the handler handed over an element array of its own
};

// Server: reads a variant-array argument (full values for an input, shapes
// for an output) into desc (size = count, value = a malloc'd item array).
// An input item longer than limits.max_input is code 5. Output buffers are
// zeroed, each at most RPC_MAX_OUTPUT bytes (and limits.max_output), and
// are charged to *budget (code 3 once it is spent).
void rpc_wv_server_read(RpcHandle *h, RpcArgDesc *desc, bool input, RpcWvOwned *owned,
                        const RpcAdmission &limits, std::int64_t *budget);

// Server, a refused call: reads the argument as rpc_wv_server_read does
// (items longer than max_input: code 5) and keeps nothing; desc->size :=
// the count, desc->value := 0.
void rpc_wv_server_skip(RpcHandle *h, RpcArgDesc *desc, bool input, std::int32_t max_input);

// Server, a refused call: the reply of an output argument, count items all
// empty (what the client accepts for any item it asked for).
void rpc_wv_server_put_empty(RpcHandle *h, std::int32_t count);

// Server: writes an output argument's items as full values, lengths clamped
// to what the runtime allocated.
void rpc_wv_server_put(RpcHandle *h, const RpcArgDesc *desc, const RpcWvOwned *owned, bool hidden);

// Server: frees every item's data and the item array; desc is zeroed.
void rpc_wv_server_free(RpcArgDesc *desc, RpcWvOwned *owned) noexcept;
