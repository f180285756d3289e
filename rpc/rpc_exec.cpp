// RPCExec: one remote call from the client. The request carries the call's
// ordinal and its inputs (and the capacities and shapes of its outputs);
// the reply carries every output, stored where the caller asked, and is
// trusted no more than any other input from the wire.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rpc_call.h"
#include "rpc_kinds.h"
#include "rpc_marshal.h"
#include "rpc_trace.h"
#include "rpc_wv.h"

namespace {

// What the reply needs to know of each output argument.
struct PendingOutput {
    std::int64_t capacity = 0;        // block or array: local bytes, 0 = allocate
    std::vector<std::uint8_t> sent;   // variant array: type bytes of the request
};
using PendingOutputs = std::array<PendingOutput, RPC_MAX_ARGS>;

// Only null is caught, ending the call with RPC_BADARG; any other word is taken as a valid address
// of a T.
template <typename T>
T *address_of(RpcWord w)
{
    T *p = reinterpret_cast<T *>(static_cast<std::uintptr_t>(w));
    if (p == nullptr)
        rpc_fail(RPC_BADARG);
    return p;
}

// For an argument that is also an output the word is an address, and the current value is read
// through it. For a pure input the word is the value, cut to the kind's width: an int16_t of -1
// arrives as 64 one bits and is cut back to -1.
void put_scalar(RpcHandle *h, std::uint32_t kind, std::uint32_t flags, RpcWord w, const char *name)
{
    const bool by_address = (flags & RPC_ARG_OUT) != 0;
    switch (kind) {
    case RPC_ARG_INT16:
        rpc_put_i16(h, by_address ? *address_of<std::int16_t>(w) : static_cast<std::int16_t>(w), name);
        break;
    case RPC_ARG_INT32:
        rpc_put_i32(h, by_address ? *address_of<std::int32_t>(w) : static_cast<std::int32_t>(w), name);
        break;
    case RPC_ARG_INT64:
        rpc_put_i64(h, by_address ? *address_of<std::int64_t>(w) : static_cast<std::int64_t>(w), name);
        break;
    case RPC_ARG_HANDLE:
        rpc_put_handle(h, by_address ? *address_of<std::uint32_t>(w) : static_cast<std::uint32_t>(w), name);
        break;
    case RPC_ARG_SQLLEN:
        rpc_put_sqllen(h, by_address ? *address_of<SQLLEN>(w) : static_cast<SQLLEN>(w), name);
        break;
    case RPC_ARG_SQLULEN:
        rpc_put_sqlulen(h, by_address ? *address_of<SQLULEN>(w) : static_cast<SQLULEN>(w), name);
        break;
    default:
        rpc_fail(RPC_BADFUNC);
    }
}

// Results go straight into the caller's variables, so when a later part of the reply fails, the
// outputs read before it have already changed.
void get_scalar(RpcHandle *h, std::uint32_t kind, RpcWord w, const char *name)
{
    switch (kind) {
    case RPC_ARG_INT16: *address_of<std::int16_t>(w) = rpc_get_i16(h, name); break;
    case RPC_ARG_INT32: *address_of<std::int32_t>(w) = rpc_get_i32(h, name); break;
    case RPC_ARG_INT64: *address_of<std::int64_t>(w) = rpc_get_i64(h, name); break;
    case RPC_ARG_HANDLE: *address_of<std::uint32_t>(w) = rpc_get_handle(h, name); break;
    case RPC_ARG_SQLLEN: *address_of<SQLLEN>(w) = rpc_get_sqllen(h, name); break;
    case RPC_ARG_SQLULEN: *address_of<SQLULEN>(w) = rpc_get_sqlulen(h, name); break;
    default: rpc_fail(RPC_BADFUNC);
    }
}

// The byte length of an input block given by the caller's record; -3 is a
// NUL-terminated text (its length plus 1, 0 without text).
std::int64_t input_length(const RpcArgDesc *rec, std::uint32_t kind)
{
    // With -3, "abc" gives 4, an empty string 1 and a null pointer 0. For the array kinds -3 has
    // no such meaning and is returned unchanged.
    if (rec->size == -3 && (kind == RPC_ARG_BLOCK || kind == RPC_ARG_TEXT_CELLS)) {
        const auto *text = reinterpret_cast<const char *>(rec->value);
        return text ? static_cast<std::int64_t>(std::strlen(text)) + 1 : 0;
    }
    return rec->size;
}

// Arguments are written in definition order without any index on the wire, and read_reply walks
// the same order. What the reply will need is saved in pending under the argument's index.
void write_request(RpcHandle *h, const RpcFuncDef &def, int argc, const RpcWord *words,
                   PendingOutputs &pending, bool hidden)
{
    rpc_msg_begin(h);
    rpc_put_i16(h, static_cast<std::int16_t>(def.ordinal), "ordinal");
    for (int i = 0; i < argc; ++i) {
        const RpcArgDesc &a = def.args[i];
        const std::uint32_t kind = rpc_kind(a.flags);
        const bool in = (a.flags & RPC_ARG_IN) != 0;
        const bool out = (a.flags & RPC_ARG_OUT) != 0;
        if (rpc_is_scalar(kind)) {
            if (in)
                put_scalar(h, kind, a.flags, words[i], a.name);
            else
                (void)address_of<char>(words[i]);  // checked now, written after the reply
            continue;
        }
        auto *rec = address_of<RpcArgDesc>(words[i]);
        if (kind == RPC_ARG_WV) {
            auto *items = reinterpret_cast<RpcWvItem *>(rec->value);
            // A null item pointer is accepted only for an array of no elements.
            if (rec->size < 0 || (rec->size > 0 && items == nullptr))
                rpc_fail(RPC_BADARG);
            if (in)
                rpc_wv_put_values(h, items, rec->size, hidden);
            else
                rpc_wv_put_shapes(h, items, rec->size, &pending[static_cast<std::size_t>(i)].sent);
            continue;
        }
        if (in) {
            rpc_put_data(h, kind, reinterpret_cast<const void *>(rec->value), input_length(rec, kind),
                         a.name, hidden);
        } else if (out) {
            // Zero and negative sizes both become 0, which read_data_output takes as a request to
            // allocate.
            const std::int64_t cap = rec->size > 0 ? rec->size : 0;
            pending[static_cast<std::size_t>(i)].capacity = cap;
            // The capacity travels as a wire length. If the conversion takes it past 32 bits, it
            // is clamped, since a plain cast could turn it negative.
            const std::int64_t wire_cap = rpc_wire_length(kind, cap);
            rpc_put_i32(h, static_cast<std::int32_t>(std::min<std::int64_t>(wire_cap, INT32_MAX)), a.name);
        }
    }
    rpc_msg_end(h);
}

void read_data_output(RpcHandle *h, const RpcArgDesc &a, RpcArgDesc *rec, std::int64_t capacity,
                      bool hidden)
{
    const std::uint32_t kind = rpc_kind(a.flags);
    const std::int32_t wire_len = rpc_get_data_length(h, a.name);
    void *buffer = reinterpret_cast<void *>(rec->value);
    std::int64_t local = wire_len;
    // With a length of 0 or less no data is read: the number goes into rec->size as it came, and
    // rec->value keeps the caller's pointer.
    if (wire_len >= 1) {
        local = rpc_local_length(kind, wire_len);
        if (capacity != 0) {
            // Both sides are local bytes. With a capacity of 100, a reply of 104 fails here before
            // anything is copied into the caller's buffer.
            if (local > capacity || buffer == nullptr)
                rpc_fail(RPC_TRUNC);
            rpc_get_data_into(h, kind, wire_len, buffer, a.name, hidden);
        } else {
            buffer = rpc_get_data_alloc(h, kind, wire_len, a.name, hidden);
        }
    }
    // The record is updated last, so a failed read leaves its size and value as the caller set
    // them.
    rec->flags = a.flags;
    rec->name = a.name;
    rec->size = static_cast<std::int32_t>(local);
    rec->value = reinterpret_cast<std::uintptr_t>(buffer);
}

void read_reply(RpcHandle *h, const RpcFuncDef &def, int argc, const RpcWord *words,
                const PendingOutputs &pending, bool hidden)
{
    rpc_msg_read_start(h);
    (void)rpc_get_i16(h, "ordinal");  // read, not compared
    for (int i = 0; i < argc; ++i) {
        const RpcArgDesc &a = def.args[i];
        // Pure inputs have no place in the reply; reading one here would shift everything after
        // it.
        if ((a.flags & RPC_ARG_OUT) == 0)
            continue;
        const std::uint32_t kind = rpc_kind(a.flags);
        if (rpc_is_scalar(kind)) {
            get_scalar(h, kind, words[i], a.name);
            continue;
        }
        auto *rec = address_of<RpcArgDesc>(words[i]);
        if (kind == RPC_ARG_WV)
            rpc_wv_get_reply(h, reinterpret_cast<RpcWvItem *>(rec->value), rec->size,
                             pending[static_cast<std::size_t>(i)].sent, hidden);
        else
            read_data_output(h, a, rec, pending[static_cast<std::size_t>(i)].capacity, hidden);
    }
}

// Stores the code, then runs the callback, so the callback finds the error already in the handle.
// The result is 1 even where the error is cleared again.
int fail_call(RpcHandle *h, std::int32_t code)
{
    // A transport failure already holds the driver's message.
    if (h->error_code != code)
        rpc_set_error(h, code);
    if (h->error_callback != nullptr)
        h->error_callback(code, h->error_user_data);
    // RPCExec refuses to run while the handle holds an error. An unknown name is cleared so that
    // later calls still work; other codes stay and block them.
    if (code == RPC_NONAME)
        rpc_set_error(h, RPC_NOERROR);
    return 1;
}

// Arguments end at the first entry with zero flags: flags of 0x402, 0x804, 0 count as 2. The bound
// is tested first, so a full list is not read past its end.
int argument_count(const RpcFuncDef &def)
{
    int n = 0;
    while (n < RPC_MAX_ARGS && def.args[n].flags != 0)
        ++n;
    return n;
}

}  // namespace

// The answer is a snapshot: the call may start or finish right after the load.
int RPCInFlight(RpcHandle *h) noexcept
{
    return h != nullptr && h->in_flight.load(std::memory_order_acquire) != 0 ? 1 : 0;
}

// Counts attempts, including those refused for a bad state, name or argument count, because
// RPCExec increments first.
std::uint64_t RPCCallCount(RpcHandle *h) noexcept
{
    return h != nullptr ? h->calls.load(std::memory_order_relaxed) : 0;
}

int RPCExec(RpcHandle *h, const char *name, int argc, const RpcWord *words) noexcept
{
    if (h == nullptr)
        return 1;
    h->calls.fetch_add(1, std::memory_order_relaxed);
    // An earlier error is not reported again: the error callback does not run.
    if (h->error_code != RPC_NOERROR)
        return 1;
    if (h->life_state != RPC_STATE_CONNECTED)
        return fail_call(h, RPC_BADSTATE);
    const RpcFuncDef *def = nullptr;
    try {
        // A null name skips the lookup and ends as RPC_NONAME, like an unknown one.
        if (name != nullptr) {
            auto it = h->name_table.find(std::string_view(name));
            if (it != h->name_table.end())
                def = it->second;
        }
    } catch (...) {
        // An exception leaving this noexcept function would terminate the program, so it becomes
        // an error code.
        return fail_call(h, RPC_NOMEM);
    }
    if (def == nullptr)
        return fail_call(h, RPC_NONAME);
    if (rpc_tracing_calls(h))
        rpc_trace("\nCalling function: %s\n", def->name);
    // argc bounds the loops over def->args and words, so it must match before either is touched.
    if (argc != argument_count(*def) || (argc > 0 && words == nullptr))
        return fail_call(h, RPC_BADARG);

    const bool hidden = rpc_call_hides_blocks(def->name);
    h->in_flight.store(1, std::memory_order_release);
    // A failure inside the lambda comes back as a code, and pending is released on the way out.
    // The message may then be half written or half read; the code that fail_call leaves in the
    // handle keeps the next call off the connection, RPC_NONAME excepted.
    const std::int32_t code = rpc_unwind([&] {
        PendingOutputs pending;
        write_request(h, *def, argc, words, pending, hidden);
        read_reply(h, *def, argc, words, pending, hidden);
    });
    // Cleared before fail_call, so the error callback no longer sees the call in flight.
    h->in_flight.store(0, std::memory_order_release);
    // Runs after success and failure alike, and before the error callback.
    if (hidden)
        rpc_wipe_frames(h);
    return code == RPC_NOERROR ? 0 : fail_call(h, code);
}
