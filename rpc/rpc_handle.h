// The layout of an RPC handle and the runtime's internal helpers around it.
// Only the runtime's own files include this; callers see RpcHandle opaque.
#pragma once

#include <new>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qmrpc.h"
#include "rpc_call.h"
#include "rpc_net.h"

inline constexpr std::int32_t RPC_FRAME_SIZE = 4096;
inline constexpr int RPC_MAX_TRANSPORTS = 10;
inline constexpr int RPC_TRANSPORT_OPTS = 7;
inline constexpr int RPC_LOWL_OPTS = 6;
inline constexpr std::size_t RPC_TRACING_SIZE = 50;

// Indexes of the transport options stored by RPCSetTransportOpts.
enum RpcTransportOpt : int {
    RPC_TOPT_HOST = 0,
    RPC_TOPT_PORT,
    RPC_TOPT_USER,
    RPC_TOPT_PASSWORD,
    RPC_TOPT_FIFTH,  // neither driver reads it
    RPC_TOPT_IDLE_TIMEOUT,
    RPC_TOPT_CONNECT_TIMEOUT,
};

// A failure inside a call: thrown by marshalling and frame code, caught at
// the entry point (RPCExec, RPCRun, RPCConnect), which keeps the code.
struct RpcFailure {
    std::int32_t code;
};

[[noreturn]] inline void rpc_fail(std::int32_t code) { throw RpcFailure{code}; }

// Runs body at an entry point of the runtime and gives the code of the
// failure that unwound it (RPC_NOERROR when it ran through). Nothing thrown
// inside the runtime gets past this.
template <typename Body>
std::int32_t rpc_unwind(Body &&body) noexcept
{
    try {
        body();
        return RPC_NOERROR;
    } catch (const RpcFailure &f) {
        return f.code;
    } catch (const std::bad_alloc &) {
        return RPC_NOMEM;
    } catch (...) {
        return RPC_INTERR;
    }
}

// One call definition owned by the handle: the definition and the texts it
// points at (imported calls own their argument names too).
struct RpcCallEntry {
    RpcFuncDef def{};
    bool absent = false;  // client: its flags differ from the expected catalogue
    std::string name;
    std::array<std::string, RPC_MAX_ARGS> arg_names;
};

// One negotiation parameter of the peer.
struct RpcPeerParam {
    int number = 0;
    std::optional<std::string> text;
};

// Hashes call names by their characters, so that a lookup by a C string
// makes no std::string.
struct RpcNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

struct RpcTransportName {
    std::string name;
    std::string description;
};

// The frame being built: in place in the connection's send buffer, right
// behind the room for its length (rpc_stream.h); none between messages.
struct RpcOutFrame {
    std::int32_t fill = 0;
    std::int32_t cursor = 0;
    unsigned char *bytes = nullptr;
};

// The frame being read: in place in the connection's receive buffer, valid
// until the connection next reads.
struct RpcInFrame {
    std::int32_t left = 0;
    std::int32_t cursor = 0;
    const unsigned char *bytes = nullptr;
};

// Server: the input blocks of the request being read that point into its
// current frame instead of memory of their own; before another frame is
// read each gets memory of its own (rpc_marshal.h).
struct RpcInPlaceInputs {
    std::array<RpcArgDesc *, RPC_MAX_ARGS> args{};
    int count = 0;
};

struct RpcHandle {
    std::int32_t mode = -1;  // -1 after allocation, 0 server, 1 client
    std::int32_t error_code = RPC_NOERROR;
    std::optional<std::string> error_text;  // reported for codes whose table text is empty
    std::int32_t life_state = RPC_STATE_ALLOCATED;
    std::int32_t transport_index = 0;
    std::array<std::optional<std::string>, RPC_TRANSPORT_OPTS> transport_opts;
    std::array<std::optional<std::string>, RPC_LOWL_OPTS> lowl_opts;  // by id - 1
    std::int32_t transport_count = 0;
    std::array<RpcTransportName, RPC_MAX_TRANSPORTS> transports;
    RpcNetInstance *instance = nullptr;
    RpcNetConnection *connection = nullptr;

    std::int32_t frame_size = RPC_FRAME_SIZE;
    RpcOutFrame out;
    RpcInFrame in;

    std::int32_t replied = 0;             // server: the reply of the current call is sent
    std::atomic<int> in_flight{0};        // client: a call's request is out and its reply not yet in
    std::atomic<std::uint64_t> calls{0};  // client: calls begun on the handle (read by SQLCancel's thread too)
    const RpcFuncDef *reply_call = nullptr;  // server: the call whose reply is due
    // The exported catalogue (server) or the imported one (client), in list
    // order: the front of the list first.
    std::vector<std::unique_ptr<RpcCallEntry>> call_list;
    std::vector<RpcFuncDef *> ordinal_table;                  // server
    std::unordered_map<std::string, RpcFuncDef *, RpcNameHash, std::equal_to<>> name_table;  // client

    RpcErrorCallback error_callback = nullptr;
    std::uintptr_t error_user_data = 0;
    RpcTerminateCallback terminate_callback = nullptr;
    void *terminate_argument = nullptr;
    RpcAdmitFn admit = nullptr;  // server: asked about every request
    void *admit_argument = nullptr;

    std::string interface_id;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t descriptor = -1;  // server: the already open connection

    std::vector<RpcPeerParam> peer_params;  // newest first
    std::uint32_t negotiated_flags = 0;
    std::int32_t peer_ptr_size = 0;
    std::int32_t peer_sqllen_size = 0;
    std::vector<std::uintptr_t> pointer_table;
    unsigned char byte_order_mark[2] = {};
    char tracing[RPC_TRACING_SIZE + 1] = {};
    const RpcFuncDef *expected_catalogue = nullptr;  // client: what this side was built for
    bool offer_compression = true;  // this side's parameter 07; tests may turn it off
    // Tests only: this side behaves as a machine of the other byte order
    // would (its mark reversed, integers read swapped, written unswapped),
    // so that two peers of one machine exercise byte swapping end to end.
    bool test_pretend_other_order = false;

    // Compression areas, allocated when compression is agreed.
    std::unique_ptr<unsigned char[]> lzo_in;
    std::unique_ptr<unsigned char[]> lzo_out;
    std::unique_ptr<unsigned char[]> lzo_work;

    const RpcFuncDef *served_call = nullptr;
    RpcCallWatch call_watch{};  // server: told around every stub
    RpcInPlaceInputs in_place;  // server
    void *private_ptr = nullptr;
    std::uint32_t private_flags = 0;
};

// Negotiated flags: call tracing, value tracing, the peers swap byte order.
inline constexpr std::uint32_t RPC_NEG_TRACE_CALLS = 0x4;
inline constexpr std::uint32_t RPC_NEG_TRACE_VALUES = 0x8;
inline constexpr std::uint32_t RPC_NEG_BYTE_SWAP = 0x40;

// Whether the handle writes call lines or value lines to the trace.
inline bool rpc_tracing_calls(const RpcHandle *h) noexcept
{
    return (h->negotiated_flags & RPC_NEG_TRACE_CALLS) != 0;
}
inline bool rpc_tracing_values(const RpcHandle *h) noexcept
{
    return (h->negotiated_flags & RPC_NEG_TRACE_VALUES) != 0;
}

// Sets the handle's error code (and clears its own text).
void rpc_set_error(RpcHandle *h, std::int32_t code) noexcept;

// Sets code with text kept as the handle's own message.
void rpc_set_error_text(RpcHandle *h, std::int32_t code, const char *text) noexcept;

// Makes the driver instance and connects through the chosen transport with
// the handle's options. On failure the handle holds code 999 (instance not
// made; its message kept), 3 (no memory) or 9 (the driver's message kept),
// and no instance or connection is left. 0 / 1.
int rpc_transport_open(RpcHandle *h) noexcept;

// Closes and releases the connection and the instance, if any.
void rpc_transport_close(RpcHandle *h) noexcept;

// Sends one transport message; failure: code 7 with the driver's message. 0 / 1.
int rpc_transport_send(RpcHandle *h, const void *bytes, std::uint32_t len) noexcept;

// Receives one transport message of at most size bytes into buffer;
// failure: code 7 with the driver's message. 0 / 1.
int rpc_transport_receive(RpcHandle *h, void *buffer, std::uint32_t size,
                          std::uint32_t *len) noexcept;

// Write-behind and read-ahead (rpc_net.h): room for a message of at most
// max bytes in the send buffer (none on failure, code 7 with the driver's
// message), ending it, writing every queued message (0 / 1), and taking the
// next message of at most size bytes in place (0 / 1).
unsigned char *rpc_transport_room(RpcHandle *h, std::uint32_t max) noexcept;
void rpc_transport_queue(RpcHandle *h, std::uint32_t len) noexcept;
int rpc_transport_flush(RpcHandle *h) noexcept;
int rpc_transport_next(RpcHandle *h, std::uint32_t size, const unsigned char **bytes,
                       std::uint32_t *len) noexcept;

// Wipes what the connection's buffers hold of messages already written or
// taken.
void rpc_transport_wipe(RpcHandle *h) noexcept;
