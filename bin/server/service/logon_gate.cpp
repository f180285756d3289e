// The gate in front of the ODBC service: see logon_gate.h.
//
// The gate is the runtime's admission routine of the serving process's RPC
// handle: it decides from the call's name and the logon state alone, before
// a byte of the call's arguments is read, so a peer that has not logged on
// can neither make the process hold what it streams nor have it send back
// output buffers of the sizes it asks for. The runtime knows nothing of
// logons; the gate knows nothing of the wire.
#include "service/logon_gate.h"

#include "kivlog.h"
#include "service/server_session.h"

#include <string_view>

namespace {

constexpr std::string_view open_calls[] = {"server_get_info", "server_set_attribute", "authenticate"};

// A refused call's answer: the result (the call's last argument) := -1;
// every other output stays empty, as the runtime left it.
int refuse(RpcArgDesc *first)
{
    int last = -1;
    for (int i = 0; i < RPC_MAX_ARGS && first[i].flags != 0; ++i)
        last = i;
    if (last < 0 || (first[last].flags & RPC_ARG_OUT) == 0)
        return 0;
    RpcArgDesc *cursor = first + last;
    __RPCsetarg(&cursor, static_cast<std::uint64_t>(-1), 0, 0, nullptr);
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

RpcAdmission logon_gate_admit(RpcHandle *rpc, const RpcFuncDef *call, void * /*argument*/)
{
    if (server_logon_done(rpc))
        return RpcAdmission{};
    RpcAdmission before_logon{KIVS_BEFORE_LOGON_BLOCK_LIMIT, KIVS_BEFORE_LOGON_BLOCK_LIMIT, nullptr};
    const char *name = call != nullptr ? call->name : nullptr;
    if (!call_open_before_logon(name)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=-1 (no logon)\n", name != nullptr ? name : "?");
        before_logon.refuse = refuse;
    }
    return before_logon;
}

void logon_gate_attach(RpcHandle *rpc)
{
    RPCRegisterAdmitFn(rpc, logon_gate_admit, nullptr);
}
