// The gate in front of the ODBC service: see logon_gate.h.
//
// The generated stubs have no gate of their own, so the serving process
// exports a copy of the catalogue in which every call but the three session
// calls points at one gate stub. The runtime hands a stub only the call's
// argument descriptors; the gate asks the runtime which call it is serving
// (RPCLastRPC) and either runs that call's real stub or answers it with -1.
#include "service/logon_gate.h"

#include "kivlog.h"
#include "rpc_call.h"
#include "rpc_server_calls.h"
#include "service/server_session.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view open_calls[] = {"server_get_info", "server_set_attribute", "authenticate"};

std::array<RpcFuncDef, RPC_CALL_COUNT + 1> gated{};
bool gated_built = false;
RpcHandle *gate_rpc = nullptr;

using stub_fn = int (*)(RpcArgDesc *);

stub_fn real_stub(const char *name)
{
    for (const RpcFuncDef *d = __rpc_func_defs; d->name != nullptr; ++d)
        if (std::strcmp(d->name, name) == 0)
            return d->stub;
    return nullptr;
}

// Answers a call that is not open before a logon: the result (the call's
// last argument) := -1; the other outputs stay as the runtime zeroed them.
void refuse(RpcArgDesc *first)
{
    int last = -1;
    for (int i = 0; i < RPC_MAX_ARGS && first[i].flags != 0; ++i)
        last = i;
    if (last < 0 || (first[last].flags & RPC_ARG_OUT) == 0)
        return;
    RpcArgDesc *cursor = first + last;
    __RPCsetarg(&cursor, static_cast<std::uint64_t>(-1), 0, 0, nullptr);
}

int gate_stub(RpcArgDesc *first)
{
    const char *name = nullptr;
    if (gate_rpc != nullptr && RPCLastRPC(gate_rpc, &name) >= 0 && name != nullptr &&
        server_logon_done(gate_rpc)) {
        if (stub_fn stub = real_stub(name))
            return stub(first);
    }
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-%s()=-1 (no logon)\n", name ? name : "?");
    refuse(first);
    return 0;
}

}  // namespace

bool call_open_before_logon(const char *name)
{
    if (name == nullptr)
        return false;
    for (std::string_view c : open_calls)
        if (c == name)
            return true;
    return false;
}

const RpcFuncDef *gated_catalogue()
{
    if (!gated_built) {
        std::size_t i = 0;
        for (const RpcFuncDef *d = __rpc_func_defs; d->name != nullptr && i < RPC_CALL_COUNT; ++d, ++i) {
            gated[i] = *d;
            if (!call_open_before_logon(d->name))
                gated[i].stub = gate_stub;
        }
        gated[i] = RpcFuncDef{};
        gated_built = true;
    }
    return gated.data();
}

void logon_gate_attach(RpcHandle *rpc)
{
    gate_rpc = rpc;
}
