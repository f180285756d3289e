// The server's call loop (RPCRun) and the two routines that generated
// server stubs use to take arguments and store results.
//
// Per request: read the ordinal, ask the server's admission routine how to
// take the call, unpack every argument into the call's own descriptors
// (outputs get zeroed buffers of the capacity the client asked for, bounded,
// with the guard and slack of rpc_output.h around them; an input block that
// lies whole in one frame is used where it arrived, in the receive buffer),
// run the stub (the handle's call watch told around it), send the reply with
// every output (lengths clamped to what was allocated), then free every
// buffer whatever happened. A refused call's inputs are read and dropped and
// its outputs get nothing, so its reply carries the refusal's scalars and
// empty blocks only.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../common/kiv_lengths.h"
#include "rpc_call.h"
#include "rpc_kinds.h"
#include "rpc_marshal.h"
#include "rpc_output.h"
#include "rpc_trace.h"
#include "rpc_wv.h"

namespace {

// Buffer capacity of an argument whose buffer the handler handed over
// without saying how large it is.
constexpr std::int64_t unknown_capacity = -1;

// The runtime's bookkeeping for the call being served.
struct ServeState {
    RpcHandle *h = nullptr;
    RpcFuncDef *def = nullptr;
    RpcAdmission admission{};
    std::array<std::int64_t, RPC_MAX_ARGS> capacity{};  // bytes allocated at value
    std::array<RpcWvOwned, RPC_MAX_ARGS> wv;
    bool secret = false;  // the call carries a password or a connection string
};

// The call being served, for __RPCsetarg (one thread of control per process).
ServeState *serving = nullptr;

void release_arguments(ServeState &st) noexcept
{
    rpc_in_place_clear(st.h);
    if (st.def == nullptr)
        return;
    for (int i = 0; i < RPC_MAX_ARGS && st.def->args[i].flags != 0; ++i) {
        RpcArgDesc &a = st.def->args[i];
        const std::uint32_t kind = rpc_kind(a.flags);
        if (kind == RPC_ARG_WV) {
            rpc_wv_server_free(&a, &st.wv[static_cast<std::size_t>(i)]);
        } else if ((kind & RPC_ARG_OWNS_MEMORY) != 0) {
            const std::int64_t cap = st.capacity[static_cast<std::size_t>(i)];
            void *buffer = reinterpret_cast<void *>(a.value);
            if ((a.flags & RPC_ARG_OUT) != 0 && cap != unknown_capacity) {
                rpc_output_free(buffer, static_cast<std::size_t>(cap), st.secret);
            } else if (rpc_is_in_place(st.h, buffer)) {
                if (st.secret && cap > 0)
                    explicit_bzero(buffer, static_cast<std::size_t>(cap));
            } else {
                if (st.secret && buffer != nullptr && cap > 0)
                    explicit_bzero(buffer, static_cast<std::size_t>(cap));
                std::free(buffer);
            }
            a.size = 0;
            a.value = 0;
        } else {
            a.value = 0;
            a.value_high = 0;
        }
        st.capacity[static_cast<std::size_t>(i)] = 0;
    }
}

// Frees the arguments whatever way the call ends.
struct ReleaseGuard {
    ServeState &st;
    ~ReleaseGuard()
    {
        serving = nullptr;
        release_arguments(st);
    }
};

std::uintptr_t word_of(std::int64_t v) { return static_cast<std::uintptr_t>(v); }

void read_scalar(RpcHandle *h, RpcArgDesc &a, std::uint32_t kind)
{
    switch (kind) {
    case RPC_ARG_INT16: a.value = word_of(rpc_get_i16(h, a.name)); break;
    case RPC_ARG_INT32: a.value = word_of(rpc_get_i32(h, a.name)); break;
    case RPC_ARG_INT64: {
        std::int64_t v = rpc_get_i64(h, a.name);
        a.value = word_of(v);
        a.value_high = static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32);
        break;
    }
    case RPC_ARG_HANDLE: a.value = rpc_get_handle(h, a.name); break;
    case RPC_ARG_SQLLEN: a.value = word_of(rpc_get_sqllen(h, a.name)); break;
    case RPC_ARG_SQLULEN: a.value = static_cast<std::uintptr_t>(rpc_get_sqlulen(h, a.name)); break;
    default: rpc_fail(RPC_BADFUNC);
    }
}

void write_scalar(RpcHandle *h, const RpcArgDesc &a, std::uint32_t kind)
{
    switch (kind) {
    case RPC_ARG_INT16: rpc_put_i16(h, static_cast<std::int16_t>(a.value), a.name); break;
    case RPC_ARG_INT32: rpc_put_i32(h, static_cast<std::int32_t>(a.value), a.name); break;
    case RPC_ARG_INT64: rpc_put_i64(h, static_cast<std::int64_t>(a.value), a.name); break;
    case RPC_ARG_HANDLE: rpc_put_handle(h, static_cast<std::uint32_t>(a.value), a.name); break;
    case RPC_ARG_SQLLEN: rpc_put_sqllen(h, static_cast<std::int64_t>(a.value), a.name); break;
    case RPC_ARG_SQLULEN: rpc_put_sqlulen(h, static_cast<std::uint64_t>(a.value), a.name); break;
    default: rpc_fail(RPC_BADFUNC);
    }
}

void read_data(RpcHandle *h, RpcArgDesc &a, std::uint32_t kind, bool input, std::int64_t &capacity,
               std::int64_t *budget, const RpcAdmission &admission, bool hidden)
{
    a.value = 0;
    a.size = 0;
    capacity = 0;
    if (input) {
        const std::int32_t wire_len = rpc_get_input_length(h, a.name, admission.max_input);
        if (admission.refuse != nullptr) {
            if (wire_len > 0)
                rpc_skip_data(h, wire_len, a.name);
            return;
        }
        a.size = wire_len;
        if (wire_len < 1)
            return;
        capacity = rpc_local_length(kind, wire_len);
        if (rpc_get_block_in_place(h, &a, kind, wire_len, hidden))
            return;
        a.value = reinterpret_cast<std::uintptr_t>(rpc_get_data_alloc(h, kind, wire_len, a.name, hidden));
        a.size = static_cast<std::int32_t>(capacity);
        return;
    }
    // An output: wire_len is the capacity the client allows.
    const std::int32_t wire_len = rpc_get_data_length(h, a.name);
    if (wire_len < 1 || admission.refuse != nullptr)
        return;
    std::int64_t local = std::min(rpc_local_length(kind, wire_len), RPC_MAX_OUTPUT);
    if (admission.max_output > 0)
        local = std::min(local, admission.max_output);
    *budget -= local;
    if (*budget < 0)
        rpc_fail(RPC_NOMEM);
    void *p = rpc_output_alloc(static_cast<std::size_t>(local));
    if (p == nullptr)
        rpc_fail(RPC_NOMEM);
    a.value = reinterpret_cast<std::uintptr_t>(p);
    a.size = static_cast<std::int32_t>(local);
    capacity = local;
}

// The length of an output block or array as it goes back: a text's length
// plus 1 for size -3, never more than what was allocated. A buffer that the
// handler handed over has no known capacity: its length is taken as given.
std::int64_t reply_length(const RpcArgDesc &a, std::uint32_t kind, std::int64_t capacity)
{
    const auto *p = reinterpret_cast<const char *>(a.value);
    if (p == nullptr)
        return 0;
    const bool text = a.size == -3 && (kind == RPC_ARG_BLOCK || kind == RPC_ARG_TEXT_CELLS);
    if (capacity == unknown_capacity)
        return text ? static_cast<std::int64_t>(std::strlen(p)) + 1 : std::max<std::int64_t>(a.size, 0);
    return text ? kiv_text_length(p, -1, capacity) : kiv_clamp_length(a.size, capacity);
}

void unpack_request(RpcHandle *h, ServeState &st, bool hidden)
{
    const RpcAdmission &admission = st.admission;
    std::int64_t budget = RPC_MAX_CALL_OUTPUT;
    for (int i = 0; i < RPC_MAX_ARGS && st.def->args[i].flags != 0; ++i) {
        RpcArgDesc &a = st.def->args[i];
        const std::uint32_t kind = rpc_kind(a.flags);
        const bool in = (a.flags & RPC_ARG_IN) != 0;
        const auto ui = static_cast<std::size_t>(i);
        if (kind == RPC_ARG_RPCHANDLE)
            a.value = reinterpret_cast<std::uintptr_t>(h);
        else if (rpc_is_scalar(kind))
            in ? read_scalar(h, a, kind) : void(a.value = 0);
        else if (kind == RPC_ARG_WV && admission.refuse != nullptr)
            rpc_wv_server_skip(h, &a, in, admission.max_input);
        else if (kind == RPC_ARG_WV)
            rpc_wv_server_read(h, &a, in, &st.wv[ui], admission, &budget);
        else
            read_data(h, a, kind, in, st.capacity[ui], &budget, admission, hidden);
    }
}

void send_reply(RpcHandle *h, ServeState &st, bool hidden)
{
    rpc_msg_begin(h);
    rpc_put_i16(h, static_cast<std::int16_t>(st.def->ordinal), "ordinal");
    for (int i = 0; i < RPC_MAX_ARGS && st.def->args[i].flags != 0; ++i) {
        const RpcArgDesc &a = st.def->args[i];
        if ((a.flags & RPC_ARG_OUT) == 0)
            continue;
        const std::uint32_t kind = rpc_kind(a.flags);
        const auto ui = static_cast<std::size_t>(i);
        if (rpc_is_scalar(kind))
            write_scalar(h, a, kind);
        else if (kind == RPC_ARG_WV && st.admission.refuse != nullptr)
            rpc_wv_server_put_empty(h, a.size);
        else if (kind == RPC_ARG_WV)
            rpc_wv_server_put(h, &a, &st.wv[ui], hidden);
        else
            rpc_put_data(h, kind, reinterpret_cast<const void *>(a.value),
                         reply_length(a, kind, st.capacity[ui]), a.name, hidden);
    }
    rpc_msg_end(h);
    h->replied = 1;
}

// The identity of the call's first input handle, 0 when it has none.
std::uint32_t first_input_handle(const RpcFuncDef *def)
{
    for (int i = 0; i < RPC_MAX_ARGS && def->args[i].flags != 0; ++i) {
        const RpcArgDesc &a = def->args[i];
        if (rpc_kind(a.flags) == RPC_ARG_HANDLE && (a.flags & RPC_ARG_IN) != 0)
            return static_cast<std::uint32_t>(a.value);
    }
    return 0;
}

// Tells the handle's call watch that a stub runs, for as long as it runs.
struct CallWatchScope {
    const RpcCallWatch &watch;
    CallWatchScope(const RpcCallWatch &w, const RpcFuncDef *def) : watch(w)
    {
        if (watch.begin != nullptr)
            watch.begin(watch.user, def->name, first_input_handle(def));
    }
    ~CallWatchScope()
    {
        if (watch.end != nullptr)
            watch.end(watch.user);
    }
};

void serve_one(RpcHandle *h)
{
    ServeState st;
    st.h = h;
    ReleaseGuard guard{st};
    rpc_msg_read_start(h);
    const auto ordinal = static_cast<std::uint16_t>(rpc_get_i16(h, "ordinal"));
    if (ordinal >= h->ordinal_table.size() || h->ordinal_table[ordinal] == nullptr)
        rpc_fail(RPC_BADFUNC);
    st.def = h->ordinal_table[ordinal];
    if (rpc_tracing_calls(h))
        rpc_trace("Function called: %s\n", st.def->name);
    h->served_call = st.def;
    if (h->admit != nullptr)
        st.admission = h->admit(h, st.def, h->admit_argument);
    const bool hidden = rpc_call_hides_blocks(st.def->name);
    st.secret = hidden;
    unpack_request(h, st, hidden);

    h->replied = 0;
    h->reply_call = st.def;
    serving = &st;
    if (st.admission.refuse != nullptr) {
        st.admission.refuse(st.def->args);
    } else if (st.def->stub != nullptr) {
        const CallWatchScope watched(h->call_watch, st.def);
        st.def->stub(st.def->args);
    }
    serving = nullptr;
    send_reply(h, st, hidden);
    if (hidden)
        rpc_wipe_frames(h);
}

[[noreturn]] void stub_error() { std::abort(); }

}  // namespace

int RPCSetCallWatch(RpcHandle *h, const RpcCallWatch *watch) noexcept
{
    if (h == nullptr)
        return 1;
    h->call_watch = watch != nullptr ? *watch : RpcCallWatch{};
    return 0;
}

int RPCRun(RpcHandle *h) noexcept
{
    if (h == nullptr)
        return 1;
    if (h->life_state != RPC_STATE_CONNECTED) {
        rpc_set_error(h, RPC_BADSTATE);
        return 1;
    }
    for (;;) {
        const std::int32_t code = rpc_unwind([h] { serve_one(h); });
        if (code != RPC_NOERROR) {
            // A transport failure already holds the driver's message.
            if (h->error_code != code)
                rpc_set_error(h, code);
            return 1;
        }
    }
}

void *__RPCextractarg(RpcArgDesc **cursor) noexcept
{
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    RpcArgDesc *a = (*cursor)++;
    const std::uint32_t kind = rpc_kind(a->flags);
    if (rpc_is_scalar(kind) || kind == RPC_ARG_RPCHANDLE)
        return &a->value;
    if (rpc_is_data(kind) || kind == RPC_ARG_WV)
        return a;
    stub_error();
}

void __RPCsetarg(RpcArgDesc **cursor, std::uint64_t a, std::uint64_t b, std::int32_t c,
                 void *d) noexcept
{
    if (cursor == nullptr || *cursor == nullptr)
        return;
    RpcArgDesc *desc = (*cursor)++;
    const std::uint32_t kind = rpc_kind(desc->flags);
    switch (kind) {
    case RPC_ARG_INT16:
        desc->value = static_cast<std::uintptr_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(a)));
        return;
    case RPC_ARG_INT32:
    case RPC_ARG_HANDLE:
    case RPC_ARG_SQLLEN:
    case RPC_ARG_SQLULEN:
        desc->value = static_cast<std::uintptr_t>(a);
        return;
    case RPC_ARG_INT64: {
        // a may be the whole value, or its low half with the high half in b.
        const std::uint64_t v = b == 0 ? a : ((a & 0xFFFFFFFFu) | (b << 32));
        desc->value = static_cast<std::uintptr_t>(v);
        desc->value_high = static_cast<std::int32_t>(v >> 32);
        return;
    }
    default:
        break;
    }
    if (!rpc_is_data(kind) && kind != RPC_ARG_WV)
        stub_error();
    const auto new_value = reinterpret_cast<std::uintptr_t>(d);
    if (serving != nullptr && desc >= serving->def->args && desc < serving->def->args + RPC_MAX_ARGS &&
        new_value != desc->value) {
        // The handler hands over memory of its own (malloc'd): the runtime
        // frees what it had allocated and, later, the new memory.
        const auto i = static_cast<std::size_t>(desc - serving->def->args);
        if (kind == RPC_ARG_WV) {
            rpc_wv_server_free(desc, &serving->wv[i]);
            serving->wv[i].replaced = true;
        } else {
            void *own = reinterpret_cast<void *>(desc->value);
            const std::int64_t cap = serving->capacity[i];
            if ((desc->flags & RPC_ARG_OUT) != 0 && cap != unknown_capacity)
                rpc_output_free(own, static_cast<std::size_t>(cap), serving->secret);
            else if (!rpc_is_in_place(serving->h, own))
                std::free(own);
            serving->capacity[i] = unknown_capacity;
        }
    }
    desc->size = c;
    desc->value = new_value;
}
