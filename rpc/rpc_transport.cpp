// Between a handle and the network layer: opening the chosen transport with
// the handle's options, and moving one transport message, each failure
// turned into the handle's error code with the driver's message kept.
#include <new>

#include "rpc_handle.h"

namespace {

const char *opt(const std::optional<std::string> &o) { return o ? o->c_str() : nullptr; }

// The option record for the driver. A server passes none for host, user,
// password and the fifth option.
void build_option_record(const RpcHandle *h, const char *record[RPC_OPT_COUNT])
{
    const bool client = h->mode == RPC_MODE_CLIENT;
    const auto &t = h->transport_opts;
    const auto &l = h->lowl_opts;
    record[RPC_OPT_HOST] = client ? opt(t[RPC_TOPT_HOST]) : nullptr;
    record[RPC_OPT_PORT] = opt(t[RPC_TOPT_PORT]);
    record[RPC_OPT_USER] = client ? opt(t[RPC_TOPT_USER]) : nullptr;
    record[RPC_OPT_PASSWORD] = client ? opt(t[RPC_TOPT_PASSWORD]) : nullptr;
    record[RPC_OPT_FIFTH] = client ? opt(t[RPC_TOPT_FIFTH]) : nullptr;
    record[RPC_OPT_IDLE_TIMEOUT] = opt(t[RPC_TOPT_IDLE_TIMEOUT]);
    record[RPC_OPT_RCVLOWAT] = opt(l[RPC_LOWL_RCVLOWAT - 1]);
    record[RPC_OPT_RCVBUF] = opt(l[RPC_LOWL_RCVBUF - 1]);
    record[RPC_OPT_SNDBUF] = opt(l[RPC_LOWL_SNDBUF - 1]);
    record[RPC_OPT_ATTEMPTS] = opt(l[RPC_LOWL_ATTEMPTS - 1]);
    record[RPC_OPT_CONNECT_TIMEOUT] = opt(t[RPC_TOPT_CONNECT_TIMEOUT]);
    record[RPC_OPT_RCVTIMEO] = opt(l[RPC_LOWL_RCVTIMEO - 1]);
    record[RPC_OPT_SNDTIMEO] = opt(l[RPC_LOWL_SNDTIMEO - 1]);
    record[RPC_OPT_END] = nullptr;
}

}  // namespace

int rpc_transport_open(RpcHandle *h) noexcept
{
    rpc_transport_close(h);
    RpcNetInstance *instance = nullptr;
    if (NETInitialise(h->transport_index, &instance) != 0) {
        if (instance == nullptr) {
            rpc_set_error(h, RPC_NOMEM);
        } else {
            rpc_set_error_text(h, RPC_TRANSPORT_TEXT, instance->message);
            NETTerminate(instance);
        }
        return 1;
    }
    h->instance = instance;

    const char *record[RPC_OPT_COUNT];
    build_option_record(h, record);
    RpcNetConnection *conn = nullptr;
    int rc = NETConnect(instance, h->mode == RPC_MODE_SERVER ? 1 : 0, record, h->descriptor, &conn);
    h->connection = conn;
    if (rc != 0) {
        const char *text = conn != nullptr && conn->driver_conn != nullptr
                               ? NETError(nullptr, conn)
                               : instance->message;
        // Keep the text before the connection that holds it goes away.
        rpc_set_error_text(h, RPC_CONNECT, text);
        rpc_transport_close(h);
        return 1;
    }
    return 0;
}

void rpc_transport_close(RpcHandle *h) noexcept
{
    NETDisconnect(h->connection);
    h->connection = nullptr;
    NETTerminate(h->instance);
    h->instance = nullptr;
}

int rpc_transport_send(RpcHandle *h, const void *bytes, std::uint32_t len) noexcept
{
    if (NETSend(h->connection, bytes, len) != 0) {
        rpc_set_error_text(h, RPC_TRANSPORT, NETError(nullptr, h->connection));
        return 1;
    }
    return 0;
}

int rpc_transport_receive(RpcHandle *h, void *buffer, std::uint32_t size,
                          std::uint32_t *len) noexcept
{
    if (NETReceive(h->connection, buffer, size, len) != 0) {
        rpc_set_error_text(h, RPC_TRANSPORT, NETError(nullptr, h->connection));
        return 1;
    }
    return 0;
}
