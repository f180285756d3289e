// The small calls around a handle: error report, callbacks, the caller's
// private pointer, and questions about the connection and its catalogue.
#include <cstring>

#include "rpc_call.h"
#include "rpc_errors.h"
#include "rpc_handle.h"
#include "rpc_wire.h"

// The sources are tried in a fixed order: an unknown code gets RPC_NOMSG_TEXT at once, and only a
// row whose text is empty sends the search on to the handle's stored text, then to the transport's
// message. A stored text is returned as a pointer into the handle's own string, so the caller must
// not free it or keep it past a change of that string.
int RPCReportError(RpcHandle *h, const char **text) noexcept
{
    const char *dummy = nullptr;
    // A caller that wants only the code may pass null; the dummy spares each branch below a test.
    const char **out = text ? text : &dummy;
    if (h == nullptr) {
        *out = rpc_find_error(RPC_BADARG)->text;
        return RPC_BADARG;
    }
    const RpcErrorRow *row = rpc_find_error(h->error_code);
    if (row == nullptr)
        *out = RPC_NOMSG_TEXT;
    else if (row->text[0] != '\0')
        *out = row->text;
    else if (h->error_text)
        *out = h->error_text->c_str();
    else if (h->connection != nullptr)
        *out = NETError(nullptr, h->connection);
    else if (h->instance != nullptr)
        *out = NETError(h->instance, nullptr);
    else
        *out = "unknown error";
    return h->error_code;
}

int RPCSetError(RpcHandle *h, RpcErrorCallback callback, std::uintptr_t user_data) noexcept
{
    if (h == nullptr)
        return 1;
    h->error_callback = callback;
    h->error_user_data = user_data;
    return 0;
}

int RPCRegisterTerminateFn(RpcHandle *h, RpcTerminateCallback callback, void *argument) noexcept
{
    if (h == nullptr)
        return 1;
    h->terminate_callback = callback;
    h->terminate_argument = argument;
    return 0;
}

// serve_one tests this pointer for each request before it unpacks the arguments, so the routine
// sees a call whose inputs are still unread. Null removes it, and calls then run with a default
// RpcAdmission.
int RPCRegisterAdmitFn(RpcHandle *h, RpcAdmitFn admit, void *argument) noexcept
{
    if (h == nullptr)
        return 1;
    h->admit = admit;
    h->admit_argument = argument;
    return 0;
}

int RPCRegisterPrivatePtr(RpcHandle *h, void *pointer, std::uint32_t flags) noexcept
{
    if (h == nullptr)
        return 1;
    h->private_ptr = pointer;
    h->private_flags = flags;
    return 0;
}

void *RPCGetPrivatePtr(RpcHandle *h) noexcept
{
    return h ? h->private_ptr : nullptr;
}

// Reads the recorded state only and does not probe the transport, so a peer that has just gone can
// still give 1.
int RPCIsConnected(RpcHandle *h) noexcept
{
    return h != nullptr && h->life_state == RPC_STATE_CONNECTED ? 1 : 0;
}

int RPCConnectionDescriptor(RpcHandle *h) noexcept
{
    return h != nullptr ? NETDescriptor(h->connection) : -1;
}

int RPCFuncExists(RpcHandle *h, const char *name) noexcept
{
    if (h == nullptr || name == nullptr)
        return 0;
    // An absent entry does not end the search: a later one of the same name can still answer 1.
    for (const auto &entry : h->call_list)
        if (entry->name == name && !entry->absent)
            return 1;
    return 0;
}

// serve_one records the call before asking for admission, so a refused call is reported too, while
// an unknown ordinal leaves the previous call in place. On -1, *name is not written.
int RPCLastRPC(RpcHandle *h, const char **name) noexcept
{
    if (h == nullptr || h->served_call == nullptr)
        return -1;
    if (name)
        *name = h->served_call->name;
    return h->served_call->ordinal;
}

int RPCGetInfo(RpcHandle *h, int item, char *buffer, int size) noexcept
{
    // Two bytes hold the one-letter answer and its terminator: with size 2, the closing test is 1
    // < 2 and gives 0.
    if (h == nullptr || buffer == nullptr || size < 2)
        return -1;
    bool yes;
    if (item == 1)
        yes = (h->negotiated_flags & RPC_NEG_BYTE_SWAP) != 0;
    else if (item == 2)
        yes = h->error_code == RPC_BADNEG || h->error_code == RPC_TRANSPORT;
    else
        return -1;
    const char *answer = yes ? "Y" : "N";
    rpc_copy_text(buffer, static_cast<std::size_t>(size), answer);
    return std::strlen(answer) < static_cast<std::size_t>(size) ? 0 : 1;
}
