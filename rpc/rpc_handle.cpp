// The life cycle of an RPC handle: allocation, initialisation (which loads
// the transport drivers for the first handle of the process), transport
// options, the tracing text, its connection through the network layer,
// disconnection, termination and release.
//
// Every entry point is noexcept: an allocation failure inside becomes code 3
// in the handle, never an exception in the caller.
#include <cstdlib>
#include <cstring>
#include <new>

#include "rpc_call.h"
#include "rpc_handle.h"
#include "rpc_trace.h"
#include "rpc_wire.h"

namespace {

// Handles of the process that are initialised; the drivers are loaded while
// it is above 0.
int initialised_handles = 0;

void clear_error(RpcHandle *h) { rpc_set_error(h, RPC_NOERROR); }

int fail(RpcHandle *h, std::int32_t code)
{
    rpc_set_error(h, code);
    return 1;
}

// The options may hold the logon password: each is wiped before it goes.
void release_option(std::optional<std::string> &o)
{
    if (o)
        explicit_bzero(o->data(), o->size());
    o.reset();
}

void release_options(RpcHandle *h)
{
    for (auto &o : h->transport_opts)
        release_option(o);
    for (auto &o : h->lowl_opts)
        release_option(o);
}

std::optional<std::string> copy_option(const char *text)
{
    if (text == nullptr)
        return std::nullopt;
    return std::string(text);
}

// Fills the handle's transport list from the loaded drivers. The listing
// ends at the first index without a driver and leaves code 28 behind, as
// callers have always seen; the next call that clears the code clears it.
void list_transports(RpcHandle *h)
{
    int i = 0;
    for (; i < RPC_MAX_TRANSPORTS; ++i) {
        const char *name = nullptr;
        const char *description = nullptr;
        if (NETTransportName(i, &name, &description) != 0) {
            rpc_set_error(h, RPC_NOTRNAME);
            break;
        }
        h->transports[i].name = name ? name : "";
        h->transports[i].description = description ? description : "";
    }
    h->transport_count = i;
}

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

void rpc_set_error(RpcHandle *h, std::int32_t code) noexcept
{
    h->error_code = code;
    h->error_text.reset();
}

void rpc_set_error_text(RpcHandle *h, std::int32_t code, const char *text) noexcept
{
    rpc_set_error(h, code);
    try {
        h->error_text.emplace(text ? text : "");
    } catch (...) {
        h->error_text.reset();
    }
}

RpcHandle *RPCAllocHandle() noexcept
{
    return new (std::nothrow) RpcHandle{};
}

int RPCInitialise(RpcHandle *h, int mode, int descriptor) noexcept
{
    if (h == nullptr)
        return 1;
    clear_error(h);
    if (h->life_state != RPC_STATE_ALLOCATED)
        return fail(h, RPC_BADSTATE);
    if (mode != RPC_MODE_SERVER && mode != RPC_MODE_CLIENT)
        return fail(h, RPC_INVMODE);
    h->mode = mode;
    h->descriptor = descriptor;
    if (initialised_handles == 0 && NETLoad() != 0)
        return fail(h, RPC_NETLOAD);
    ++initialised_handles;
    try {
        list_transports(h);
    } catch (...) {
        h->transport_count = 0;
        rpc_set_error(h, RPC_NOMEM);
    }
    h->life_state = RPC_STATE_INITIALISED;
    return 0;
}

int RPCEnumerateTransports(RpcHandle *h, int index, const char **name,
                           const char **description) noexcept
{
    if (h == nullptr)
        return 1;
    clear_error(h);
    if (h->life_state < RPC_STATE_INITIALISED)
        return fail(h, RPC_BADSTATE);
    if (index < 0 || index >= h->transport_count)
        return fail(h, RPC_BADARG);
    if (name)
        *name = h->transports[index].name.c_str();
    if (description)
        *description = h->transports[index].description.c_str();
    return 0;
}

int RPCSetTransportOpts(RpcHandle *h, int transport, const char *host, const char *port,
                        const char *user, const char *password, const char *fifth,
                        const char *idle_timeout, const char *connect_timeout) noexcept
{
    if (h == nullptr)
        return 1;
    clear_error(h);
    if (h->life_state != RPC_STATE_INITIALISED && h->life_state != RPC_STATE_OPTIONS_SET)
        return fail(h, RPC_BADSTATE);
    if (h->life_state == RPC_STATE_OPTIONS_SET)
        release_options(h);
    if (transport < 0 || transport >= h->transport_count)
        return fail(h, RPC_BADTRAN);
    try {
        h->transport_opts[RPC_TOPT_HOST] = copy_option(host);
        h->transport_opts[RPC_TOPT_PORT] = copy_option(port);
        h->transport_opts[RPC_TOPT_USER] = copy_option(user);
        h->transport_opts[RPC_TOPT_PASSWORD] = copy_option(password);
        h->transport_opts[RPC_TOPT_FIFTH] = copy_option(fifth);
        h->transport_opts[RPC_TOPT_IDLE_TIMEOUT] = copy_option(idle_timeout);
        h->transport_opts[RPC_TOPT_CONNECT_TIMEOUT] = copy_option(connect_timeout);
    } catch (...) {
        release_options(h);
        return fail(h, RPC_NOMEM);
    }
    h->transport_index = transport;
    h->life_state = RPC_STATE_OPTIONS_SET;
    return 0;
}

int RPCSetLowLTransportOpts(RpcHandle *h, int count, const RpcLowLOpt *pairs) noexcept
{
    if (h == nullptr)
        return 1;
    if (h->life_state != RPC_STATE_OPTIONS_SET)
        return fail(h, RPC_BADSTATE);
    if (count < 0 || (count > 0 && pairs == nullptr))
        return fail(h, RPC_BADARG);
    try {
        for (int i = 0; i < count; ++i) {
            int id = pairs[i].id;
            if (id >= RPC_LOWL_RCVLOWAT && id <= RPC_LOWL_SNDTIMEO)
                h->lowl_opts[id - 1] = copy_option(pairs[i].text);
        }
    } catch (...) {
        return fail(h, RPC_NOMEM);
    }
    return 0;
}

void SetTracing(RpcHandle *h, const char *text) noexcept
{
    if (h == nullptr || text == nullptr)
        return;
    rpc_copy_text(h->tracing, RPC_TRACING_SIZE, text);
}

int RPCDisconnect(RpcHandle *h) noexcept
{
    if (h == nullptr)
        return 1;
    if (h->life_state < RPC_STATE_OPTIONS_SET)
        return fail(h, RPC_BADSTATE);
    rpc_transport_close(h);
    h->name_table.clear();
    h->life_state = RPC_STATE_OPTIONS_SET;
    return 0;
}

int RPCTerminate(RpcHandle *h) noexcept
{
    if (h == nullptr)
        return 1;
    if (h->life_state != RPC_STATE_INITIALISED && h->life_state != RPC_STATE_OPTIONS_SET)
        return fail(h, RPC_BADSTATE);
    if (h->life_state == RPC_STATE_OPTIONS_SET)
        release_options(h);
    h->life_state = RPC_STATE_ALLOCATED;
    if (initialised_handles > 0 && --initialised_handles == 0)
        NETUnload();
    rpc_trace_close();
    if (h->terminate_callback != nullptr)
        h->terminate_callback(h->terminate_argument);
    return 0;
}

int RPCFreeHandle(RpcHandle *h) noexcept
{
    if (h == nullptr)
        return 1;
    if (h->life_state != RPC_STATE_ALLOCATED)
        return fail(h, RPC_BADSTATE);
    rpc_transport_close(h);
    if ((h->private_flags & RPC_PRIVATE_FREE) != 0)
        std::free(h->private_ptr);
    delete h;
    return 0;
}

// The handle's connection: opening the chosen transport with the handle's
// options and moving one transport message, each failure turned into the
// handle's error code with the driver's message kept.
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
    // The frames live in the connection's buffers.
    h->out = RpcOutFrame{};
    h->in = RpcInFrame{};
    NETDisconnect(h->connection);
    h->connection = nullptr;
    NETTerminate(h->instance);
    h->instance = nullptr;
}

namespace {

// Fails the handle with code 7 and the driver's message. 1.
int transport_failed(RpcHandle *h) noexcept
{
    rpc_set_error_text(h, RPC_TRANSPORT, NETError(nullptr, h->connection));
    return 1;
}

}  // namespace

int rpc_transport_send(RpcHandle *h, const void *bytes, std::uint32_t len) noexcept
{
    return NETSend(h->connection, bytes, len) == 0 ? 0 : transport_failed(h);
}

int rpc_transport_receive(RpcHandle *h, void *buffer, std::uint32_t size,
                          std::uint32_t *len) noexcept
{
    return NETReceive(h->connection, buffer, size, len) == 0 ? 0 : transport_failed(h);
}

unsigned char *rpc_transport_room(RpcHandle *h, std::uint32_t max) noexcept
{
    unsigned char *room = NETRoom(h->connection, max);
    if (room == nullptr)
        transport_failed(h);
    return room;
}

void rpc_transport_queue(RpcHandle *h, std::uint32_t len) noexcept { NETQueue(h->connection, len); }

int rpc_transport_flush(RpcHandle *h) noexcept
{
    return NETFlush(h->connection) == 0 ? 0 : transport_failed(h);
}

int rpc_transport_next(RpcHandle *h, std::uint32_t size, const unsigned char **bytes,
                       std::uint32_t *len) noexcept
{
    return NETNext(h->connection, size, bytes, len) == 0 ? 0 : transport_failed(h);
}

void rpc_transport_wipe(RpcHandle *h) noexcept { NETWipe(h->connection); }
