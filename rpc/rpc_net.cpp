// The network layer: the driver table, the process-wide list of loaded
// drivers, and the operations the runtime calls instead of touching sockets.
#include "rpc_net.h"

#include <cstdio>
#include <new>

#include "rpc_stream.h"
#include "rpc_wire.h"

namespace {

// The driver table, in this order: indexes of the loaded list follow it.
RpcDriver drvs[] = {
    {"*TTY Driver", rpc_tty_driver_init, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {"*BSD Driver", rpc_bsd_driver_init, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
};
constexpr int driver_table_size = sizeof drvs / sizeof drvs[0];

// Copies of the loaded drivers; loaded_count of them are valid.
RpcDriver *loaded_list = nullptr;
int loaded_count = 0;

// Returns a pointer into the loaded list, which a connection keeps for its whole life, so NETLoad
// and NETUnload must not run while a connection is open. An index outside the list, or no list,
// gives null.
const RpcDriver *loaded_driver(int index)
{
    if (loaded_list == nullptr || index < 0 || index >= loaded_count)
        return nullptr;
    return &loaded_list[index];
}

}  // namespace

int NETLoad() noexcept
{
    NETUnload();
    loaded_list = new (std::nothrow) RpcDriver[driver_table_size]{};
    if (loaded_list == nullptr)
        return 1;
    for (RpcDriver &d : drvs) {
        // init fills the table entry in place, and the entry is copied only when it succeeds. The
        // list has no gaps: if the first driver fails to load, the second one gets index 0.
        d.loaded = d.init(&d) == 0 ? 1 : 0;
        if (d.loaded)
            loaded_list[loaded_count++] = d;
    }
    return 0;
}

int NETUnload() noexcept
{
    delete[] loaded_list;
    loaded_list = nullptr;
    loaded_count = 0;
    return 0;
}

int NETTransportName(int index, const char **name, const char **description) noexcept
{
    const RpcDriver *d = loaded_driver(index);
    if (d == nullptr)
        return 1;
    if (name)
        *name = d->name;
    if (description)
        *description = d->description;
    return 0;
}

// The instance is handed out even when the index is invalid, since it carries the message, so the
// caller has to release it after that return of 1 as well.
int NETInitialise(int index, RpcNetInstance **instance) noexcept
{
    *instance = new (std::nothrow) RpcNetInstance{};
    if (*instance == nullptr)
        return 1;
    (*instance)->driver_index = index;
    if (loaded_driver(index) == nullptr) {
        std::snprintf((*instance)->message, RPC_NET_MSG_SIZE, "Invalid Transport - %d\n", index);
        return 1;
    }
    return 0;
}

int NETTerminate(RpcNetInstance *instance) noexcept
{
    delete instance;
    return 0;
}

int NETConnect(RpcNetInstance *instance, int server, const char *const *options,
               int descriptor, RpcNetConnection **conn) noexcept
{
    *conn = nullptr;
    if (instance == nullptr)
        return 1;
    instance->message[0] = '\0';
    const RpcDriver *d = loaded_driver(instance->driver_index);
    if (d == nullptr) {
        std::snprintf(instance->message, RPC_NET_MSG_SIZE, "Invalid Transport - %d\n",
                      instance->driver_index);
        return 1;
    }
    RpcNetConnection *c = new (std::nothrow) RpcNetConnection{};
    if (c == nullptr) {
        rpc_copy_text(instance->message, RPC_NET_MSG_SIZE, "Insufficient virtual memory");
        return 1;
    }
    c->driver = d;
    *conn = c;
    int rc = d->connect(&c->driver_conn, server, options, descriptor);
    // A driver that could not allocate its own record has nowhere to keep a message, so the text
    // goes to the instance. The network record still reaches the caller, with a null driver_conn
    // that the operations below test for.
    if (c->driver_conn == nullptr) {
        rpc_copy_text(instance->message, RPC_NET_MSG_SIZE, "Insufficient virtual memory\n");
        return 1;
    }
    return rc == 0 ? 0 : 1;
}

int NETDisconnect(RpcNetConnection *conn) noexcept
{
    if (conn == nullptr)
        return 0;
    // driver_conn is null after such a failed allocation; the network record itself still has to
    // be freed.
    if (conn->driver_conn != nullptr)
        conn->driver->disconnect(conn->driver_conn);
    delete conn;
    return 0;
}

int NETSend(RpcNetConnection *conn, const void *bytes, std::uint32_t len) noexcept
{
    if (conn == nullptr || conn->driver_conn == nullptr)
        return 1;
    // An empty message lets NETError fall through to the driver's text, so an error from this call
    // is not hidden by an older one.
    conn->message[0] = '\0';
    // Driver results other than 0 are reduced to 1, so callers see one failure value.
    return conn->driver->send(conn->driver_conn, bytes, len) == 0 ? 0 : 1;
}

int NETReceive(RpcNetConnection *conn, void *buffer, std::uint32_t size,
               std::uint32_t *len) noexcept
{
    if (conn == nullptr || conn->driver_conn == nullptr)
        return 1;
    conn->message[0] = '\0';
    return conn->driver->receive(conn->driver_conn, buffer, size, len) == 0 ? 0 : 1;
}

int NETDescriptor(const RpcNetConnection *conn) noexcept
{
    // The table starts with this function pointer null, so it is tested before the call.
    if (conn == nullptr || conn->driver_conn == nullptr || conn->driver->descriptor == nullptr)
        return -1;
    return conn->driver->descriptor(conn->driver_conn);
}

unsigned char *NETRoom(RpcNetConnection *conn, std::uint32_t max) noexcept
{
    if (conn == nullptr || conn->driver_conn == nullptr)
        return nullptr;
    RpcStream *s = conn->driver->stream(conn->driver_conn);
    // Flushes only when the queued messages leave too little, and tests again afterwards, because
    // a max above the size of the empty buffer does not fit even then. Null covers both that case
    // and a failed flush.
    if (!rpc_stream_has_room(s, max) && conn->driver->flush(conn->driver_conn) != 0)
        return nullptr;
    return rpc_stream_has_room(s, max) ? rpc_stream_room(s) : nullptr;
}

void NETQueue(RpcNetConnection *conn, std::uint32_t len) noexcept
{
    if (conn != nullptr && conn->driver_conn != nullptr)
        rpc_stream_queue(conn->driver->stream(conn->driver_conn), len);
}

int NETFlush(RpcNetConnection *conn) noexcept
{
    if (conn == nullptr || conn->driver_conn == nullptr)
        return 1;
    conn->message[0] = '\0';
    return conn->driver->flush(conn->driver_conn) == 0 ? 0 : 1;
}

int NETNext(RpcNetConnection *conn, std::uint32_t size, const unsigned char **bytes,
            std::uint32_t *len) noexcept
{
    if (conn == nullptr || conn->driver_conn == nullptr)
        return 1;
    conn->message[0] = '\0';
    return conn->driver->next(conn->driver_conn, size, bytes, len) == 0 ? 0 : 1;
}

void NETWipe(RpcNetConnection *conn) noexcept
{
    if (conn != nullptr && conn->driver_conn != nullptr)
        rpc_stream_wipe(conn->driver->stream(conn->driver_conn));
}

const char *NETError(const RpcNetInstance *instance, const RpcNetConnection *conn) noexcept
{
    // An instance decides alone, even with an empty message; end_failed_connect therefore passes
    // null here and reads the instance's message itself when the connection has none.
    if (instance != nullptr)
        return instance->message;
    if (conn != nullptr) {
        if (conn->message[0] != '\0')
            return conn->message;
        // driver_conn can be null here after a failed connect, so a driver's error function has to
        // accept that.
        return conn->driver->error(conn->driver_conn);
    }
    return "unknown error";
}
