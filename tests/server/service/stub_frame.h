// Drives a generated server stub the way the RPC runtime does, without a
// connection: a copy of the call's descriptors from the catalogue, input
// values and blocks set by the test, output buffers allocated at a capacity
// as the runtime allocates them (rpc_output.h; filled with a pattern, so that
// zeroing shows), the stub run, and every buffer freed afterwards as the
// runtime frees it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "rpc_output.h"
#include "rpc_server_calls.h"

namespace stubtest {

inline const RpcFuncDef *find_call(std::string_view name)
{
    for (const RpcFuncDef *d = __rpc_func_defs; d->name; ++d)
        if (name == d->name)
            return d;
    return nullptr;
}

inline constexpr std::uint32_t KIND_MASK = ~(RPC_ARG_IN | RPC_ARG_OUT);
inline constexpr unsigned char PATTERN = 0xA5;

struct frame {
    const RpcFuncDef *def = nullptr;
    RpcArgDesc args[RPC_MAX_ARGS] = {};
    std::int32_t allocated[RPC_MAX_ARGS] = {};  // the capacity of an output() buffer
    int count = 0;

    explicit frame(const RpcFuncDef *d) : def(d)
    {
        if (!d)
            return;
        for (int k = 0; k < RPC_MAX_ARGS && d->args[k].flags; ++k) {
            args[k] = d->args[k];
            count = k + 1;
        }
    }
    explicit frame(std::string_view name) : frame(find_call(name)) {}
    ~frame() { release(); }
    frame(const frame &) = delete;
    frame &operator=(const frame &) = delete;

    std::uint32_t kind(int k) const { return args[k].flags & KIND_MASK; }
    bool is_output(int k) const { return (args[k].flags & RPC_ARG_OUT) != 0; }
    bool owns_memory(int k) const { return (kind(k) & RPC_ARG_OWNS_MEMORY) != 0; }

    void scalar(int k, std::int64_t v) { args[k].value = static_cast<std::uintptr_t>(v); }

    // An input block of exactly these bytes (none for an empty one).
    void block(int k, const void *bytes, std::size_t n)
    {
        free_data(k);
        args[k].size = static_cast<std::int32_t>(n);
        if (n == 0)
            return;
        void *p = std::malloc(n);
        std::memcpy(p, bytes, n);
        args[k].value = reinterpret_cast<std::uintptr_t>(p);
    }
    void block(int k, std::string_view s) { block(k, s.data(), s.size()); }

    // An output block allowed cap bytes, filled with the pattern.
    void output(int k, std::int32_t cap)
    {
        free_data(k);
        args[k].size = cap;
        if (cap <= 0)
            return;
        void *p = rpc_output_alloc(static_cast<std::size_t>(cap));
        std::memset(p, PATTERN, static_cast<std::size_t>(cap));
        args[k].value = reinterpret_cast<std::uintptr_t>(p);
        allocated[k] = cap;
    }

    // A variant array of items, each with data of its length (pattern-filled).
    void items(int k, const RpcWvItem *shape, int n)
    {
        free_data(k);
        auto *it = static_cast<RpcWvItem *>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(RpcWvItem)));
        for (int i = 0; i < n; ++i) {
            it[i] = shape[i];
            it[i].data = nullptr;
            if (shape[i].length > 0) {
                it[i].data = std::malloc(static_cast<std::size_t>(shape[i].length));
                std::memset(it[i].data, PATTERN, static_cast<std::size_t>(shape[i].length));
            }
        }
        args[k].size = n;
        args[k].value = reinterpret_cast<std::uintptr_t>(it);
    }

    int run() { return def->stub(args); }

    std::int64_t value(int k) const { return static_cast<std::int64_t>(args[k].value); }
    std::int16_t result16() const { return static_cast<std::int16_t>(args[count - 1].value); }
    std::int32_t result32() const { return static_cast<std::int32_t>(args[count - 1].value); }
    std::int32_t size(int k) const { return args[k].size; }
    const unsigned char *bytes(int k) const { return reinterpret_cast<const unsigned char *>(args[k].value); }
    std::string text(int k) const
    {
        return args[k].value && args[k].size > 0 ? std::string(reinterpret_cast<const char *>(args[k].value),
                                                                static_cast<std::size_t>(args[k].size))
                                                 : std::string();
    }
    RpcWvItem *item_array(int k) const { return reinterpret_cast<RpcWvItem *>(args[k].value); }

    void free_data(int k)
    {
        if (!owns_memory(k) || !args[k].value)
            return;
        if (kind(k) == RPC_ARG_WV) {
            auto *it = item_array(k);
            for (int i = 0; i < args[k].size; ++i)
                std::free(it[i].data);
        }
        if (allocated[k] > 0)
            rpc_output_free(reinterpret_cast<void *>(args[k].value), static_cast<std::size_t>(allocated[k]), false);
        else
            std::free(reinterpret_cast<void *>(args[k].value));
        args[k].value = 0;
        args[k].size = 0;
        allocated[k] = 0;
    }
    void release()
    {
        for (int k = 0; k < count; ++k)
            free_data(k);
    }
};

}  // namespace stubtest
