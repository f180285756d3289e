// The transport driver table and the thin network layer between the RPC
// runtime and the drivers. The runtime never touches a descriptor itself: it
// moves whole transport messages (a 4-byte big-endian length and the bytes)
// through the driver chosen by index from the list of loaded drivers.
//
// Besides sending and receiving one message, every driver buffers its
// connection both ways (rpc_stream.h): the runtime builds messages in place
// in the send buffer and flushes them when a message of its own ends, and
// takes received messages in place from the read-ahead buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct RpcStream;

// Room of every message text kept by the network layer.
inline constexpr std::size_t RPC_NET_MSG_SIZE = 1024;

// Slots of the option record that the runtime passes to a driver's connect.
// Each slot is a text or none; the record ends with a none after the last.
enum RpcOptSlot : int {
    RPC_OPT_HOST = 0,
    RPC_OPT_PORT,
    RPC_OPT_USER,
    RPC_OPT_PASSWORD,
    RPC_OPT_FIFTH,
    RPC_OPT_IDLE_TIMEOUT,
    RPC_OPT_RCVLOWAT,        // low-level id 1
    RPC_OPT_RCVBUF,          // low-level id 2
    RPC_OPT_SNDBUF,          // low-level id 3
    RPC_OPT_ATTEMPTS,        // low-level id 4
    RPC_OPT_CONNECT_TIMEOUT,
    RPC_OPT_RCVTIMEO,        // low-level id 5
    RPC_OPT_SNDTIMEO,        // low-level id 6
    RPC_OPT_END,             // always none
    RPC_OPT_COUNT
};

// One entry of the driver table. The table holds name and init; init fills
// the rest. A driver's connection is its own record, seen here as void.
struct RpcDriver {
    const char *name;
    int (*init)(RpcDriver *self);  // 0 on success
    int loaded;
    const char *description;
    int (*terminate)();  // does nothing; never called by the network layer
    // Makes *conn (none when it could not even be allocated) and connects.
    int (*connect)(void **conn, int server, const char *const *options, int descriptor);
    // Releases the connection; none is allowed.
    int (*disconnect)(void *conn);
    // Sends one transport message of len bytes.
    int (*send)(void *conn, const void *bytes, std::uint32_t len);
    // Receives one message into buffer (size bytes); *len is its length.
    int (*receive)(void *conn, void *buffer, std::uint32_t size, std::uint32_t *len);
    // The connection's message, or "no message" without a connection.
    const char *(*error)(void *conn);
    // The descriptor the connection reads and writes, -1 when it has none.
    int (*descriptor)(void *conn);
    // The connection's buffered stream.
    RpcStream *(*stream)(void *conn);
    // Writes every message queued in the stream.
    int (*flush)(void *conn);
    // Takes the next message in place: *bytes points into the receive
    // buffer, valid until the connection next reads. Fails as receive does
    // for a message above size bytes (size at most the buffer's room).
    int (*next)(void *conn, std::uint32_t size, const unsigned char **bytes, std::uint32_t *len);
};

// A driver instance, made for one connect.
struct RpcNetInstance {
    int driver_index;
    char message[RPC_NET_MSG_SIZE];
};

// An open (or failed) connection of the network layer.
struct RpcNetConnection {
    char message[RPC_NET_MSG_SIZE];
    const RpcDriver *driver;
    void *driver_conn;
};

// Initialises every table entry and copies the loaded ones, in table order,
// into the process-wide list. 1 only when the list cannot be allocated.
int NETLoad() noexcept;

// Releases the list. 0.
int NETUnload() noexcept;

// Name and description of the loaded driver at index; 1 outside the list.
int NETTransportName(int index, const char **name, const char **description) noexcept;

// Makes an instance for the driver at index. Outside the list: 1 with the
// instance's message "Invalid Transport - %d\n"; no memory: 1, no instance.
int NETInitialise(int index, RpcNetInstance **instance) noexcept;

// Releases an instance (none allowed). 0.
int NETTerminate(RpcNetInstance *instance) noexcept;

// Connects through the instance's driver. *conn is the network connection
// whenever it could be allocated, also on failure, so that the caller can
// read the driver's message; the caller releases it with NETDisconnect.
int NETConnect(RpcNetInstance *instance, int server, const char *const *options,
               int descriptor, RpcNetConnection **conn) noexcept;

// Disconnects through the driver and releases conn (none: nothing). 0.
int NETDisconnect(RpcNetConnection *conn) noexcept;

// Clears the connection's message and sends one message.
int NETSend(RpcNetConnection *conn, const void *bytes, std::uint32_t len) noexcept;

// Clears the connection's message and receives one message.
int NETReceive(RpcNetConnection *conn, void *buffer, std::uint32_t size,
               std::uint32_t *len) noexcept;

// The descriptor of an open connection, -1 when there is none.
int NETDescriptor(const RpcNetConnection *conn) noexcept;

// Room for a message of at most max bytes (max <= 4096 + 1024) in the
// connection's send buffer, behind the messages queued there, which are
// written first when they leave too little. None on failure (the driver's
// message kept). The message is built there and ended with NETQueue.
unsigned char *NETRoom(RpcNetConnection *conn, std::uint32_t max) noexcept;

// Ends the message of len bytes built in the room of NETRoom; it is written
// with the next flush, or earlier when a later message needs its room.
void NETQueue(RpcNetConnection *conn, std::uint32_t len) noexcept;

// Writes every queued message, in one write when they fit the buffer.
int NETFlush(RpcNetConnection *conn) noexcept;

// Clears the connection's message and takes the next message in place
// (*bytes valid until the connection next reads).
int NETNext(RpcNetConnection *conn, std::uint32_t size, const unsigned char **bytes,
            std::uint32_t *len) noexcept;

// Wipes the bytes of the connection's buffers, except those still unread
// or queued.
void NETWipe(RpcNetConnection *conn) noexcept;

// With an instance: its message; else with a connection: its own message if
// not empty, else the driver's error text; with neither: "unknown error".
const char *NETError(const RpcNetInstance *instance, const RpcNetConnection *conn) noexcept;

// The two drivers' initialisations (the descriptor driver and the TCP one).
int rpc_tty_driver_init(RpcDriver *self);
int rpc_bsd_driver_init(RpcDriver *self);

// Length of one wait round of the descriptor driver, in milliseconds (5000).
// The idle limit is counted in these rounds; tests shorten them.
void rpc_tty_set_wait_round(int ms) noexcept;
