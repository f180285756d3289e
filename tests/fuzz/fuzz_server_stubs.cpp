// Drives the generated server stubs as the RPC runtime would after unpacking
// a request from an untrusted client: random ordinals, random scalars,
// blocks of any length, output capacities of any size, variant arrays of
// any shape, and handles that are null, forged, stale, of the wrong kind or
// live. Every stub must answer without touching memory outside what it was
// given, every returned length must lie within what was allocated, and the
// end of the connection must leave no record behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc_server_calls.h"
#include "service/server_handles.h"
#include "service/server_session.h"
#include "service/stub_frame.h"

namespace {

struct input {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos = 0;

    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::uint64_t bytes(int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }
    bool more() const { return pos < size; }
};

RpcHandle *rpc = nullptr;
std::vector<std::uint32_t> identities;  // every identity a stub has given out

std::uint32_t pick_handle(input &in)
{
    switch (in.byte() % 4) {
    case 0: return 0;
    case 1: return static_cast<std::uint32_t>(in.bytes(4));
    default:
        if (identities.empty())
            return 1;
        return identities[in.byte() % identities.size()];
    }
}

void fill(input &in, stubtest::frame &f)
{
    for (int k = 0; k < f.count - 1; ++k) {
        const std::uint32_t kind = f.kind(k);
        if (kind == RPC_ARG_RPCHANDLE) {
            f.args[k].value = reinterpret_cast<std::uintptr_t>(rpc);
        } else if (kind == RPC_ARG_HANDLE) {
            if (!f.is_output(k))
                f.scalar(k, pick_handle(in));
        } else if ((kind & RPC_ARG_OWNS_MEMORY) == 0) {
            if (!f.is_output(k)) {
                // Small values often, to reach the handle types and versions.
                const std::uint8_t sel = in.byte();
                f.scalar(k, sel < 128 ? sel % 6 : static_cast<std::int64_t>(in.bytes(8)));
            }
        } else if (kind == RPC_ARG_WV) {
            RpcWvItem shape[8] = {};
            const int n = in.byte() % 9;
            for (int i = 0; i < n; ++i) {
                shape[i].length = static_cast<std::int32_t>(in.bytes(1));
                shape[i].type = static_cast<std::int32_t>(1u << (in.byte() % 19));
            }
            f.items(k, shape, n);
        } else if (f.is_output(k)) {
            f.output(k, static_cast<std::int32_t>(in.bytes(2) % 4097));
        } else {
            const std::size_t n = static_cast<std::size_t>(in.bytes(2) % 2049);
            std::vector<std::uint8_t> bytes(n);
            for (auto &b : bytes)
                b = in.byte();
            f.block(k, bytes.data(), n);
        }
    }
}

// What the runtime relies on after a stub: lengths within the allocation.
void check(const stubtest::frame &f, const std::vector<std::int32_t> &capacity,
           const std::vector<std::vector<std::int32_t>> &item_lengths)
{
    for (int k = 0; k < f.count - 1; ++k) {
        if (!f.is_output(k) || !f.owns_memory(k))
            continue;
        if (f.kind(k) == RPC_ARG_WV) {
            const auto &lengths = item_lengths[static_cast<std::size_t>(k)];
            if (f.size(k) != static_cast<std::int32_t>(lengths.size()))
                __builtin_trap();
            for (std::size_t i = 0; i < lengths.size(); ++i)
                if (f.item_array(k)[i].length < 0 || f.item_array(k)[i].length > lengths[i])
                    __builtin_trap();
        } else if (f.size(k) < 0 || f.size(k) > capacity[static_cast<std::size_t>(k)]) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    rpc = RPCAllocHandle();
    server_logon_accepted(rpc);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    input in{data, size};
    for (int call = 0; call < 8 && in.more(); ++call) {
        const RpcFuncDef *def = &__rpc_func_defs[in.byte() % RPC_CALL_COUNT];
        stubtest::frame f(def);
        fill(in, f);
        std::vector<std::int32_t> capacity(static_cast<std::size_t>(f.count));
        std::vector<std::vector<std::int32_t>> item_lengths(static_cast<std::size_t>(f.count));
        for (int k = 0; k < f.count; ++k) {
            capacity[static_cast<std::size_t>(k)] = f.size(k);
            if (f.kind(k) == RPC_ARG_WV)
                for (int i = 0; i < f.size(k); ++i)
                    item_lengths[static_cast<std::size_t>(k)].push_back(f.item_array(k)[i].length);
        }
        f.run();
        check(f, capacity, item_lengths);
        for (int k = 0; k < f.count - 1; ++k)
            if (f.kind(k) == RPC_ARG_HANDLE && f.is_output(k) && f.value(k) != 0)
                identities.push_back(static_cast<std::uint32_t>(f.value(k)));
    }
    // The end of the connection: nothing may survive it.
    kivs_cleanup_all();
    if (handle_live_count() != 0)
        __builtin_trap();
    if (identities.size() > 4096)
        identities.clear();
    return 0;
}
