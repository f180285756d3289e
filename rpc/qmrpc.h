// The public interface of the QuillRPC runtime: the records that callers and
// generated stubs share with the runtime, the error codes, and the entry
// points of the handle's life cycle.
//
// Every call returns 0 for success and 1 for failure unless it says
// otherwise, and keeps the reason as an error code in the handle; the caller
// reads code and text with RPCReportError. No call throws. One handle belongs
// to one thread of control; nothing here takes a lock.
//
// The names have C++ linkage on purpose: the runtime lives inside other
// people's processes, and mangled names can never interpose on a C symbol of
// the application or of another driver.
#pragma once

#include <cstddef>
#include <cstdint>

struct RpcHandle;

// One argument of a call: kind and direction bits, name, size, value.
struct RpcArgDesc {
    std::uint32_t flags;
    const char *name;      // used in trace lines and sent in the catalogue
    std::int32_t size;     // byte length of a block or array; element count of a WV array
    std::uintptr_t value;  // a scalar's value, or the address of the data
    std::int32_t value_high;  // high 32 bits of a 64-bit integer
};

inline constexpr int RPC_MAX_ARGS = 20;

// One call of the catalogue. A call with fewer than RPC_MAX_ARGS arguments
// ends with a descriptor whose flags are 0.
struct RpcFuncDef {
    const char *name;
    int (*stub)(RpcArgDesc *first);  // server only; none on the client
    RpcArgDesc args[RPC_MAX_ARGS];
    RpcFuncDef *next;
    std::uint16_t ordinal;
};

// Error codes kept in the handle. The texts are in rpc_errors.h.
enum RpcErrorCode : std::int32_t {
    RPC_NOERROR = 0,
    RPC_INVMODE = 1,
    RPC_BADSTATE = 2,
    RPC_NOMEM = 3,
    RPC_NOTSP = 4,
    RPC_BADARG = 5,
    RPC_BADTRAN = 6,
    RPC_TRANSPORT = 7,   // a transport send or receive failed
    RPC_UNUSED8 = 8,
    RPC_CONNECT = 9,     // the transport failed to connect
    RPC_BADNEG = 10,
    RPC_BADMGK = 11,
    RPC_FUNCFAIL = 12,
    RPC_NONAME = 13,
    RPC_BADFUNC = 14,
    RPC_EPKT = 15,
    RPC_BADSTR = 16,
    RPC_SRTPKT = 17,
    RPC_TRUNC = 18,
    RPC_BADUID = 19,
    RPC_BADVER = 20,
    RPC_INTERR = 21,
    RPC_INVPARAM = 22,
    RPC_MISSPARAM = 23,
    RPC_TBLFULL = 24,
    RPC_DECOMP = 25,
    RPC_HMARSHAL = 26,
    RPC_NETLOAD = 27,
    RPC_NOTRNAME = 28,
    RPC_NETINITFAIL = 29,
    RPC_DUPEXPFN = 30,
    RPC_BADWINSOCK = 31,
    RPC_BADWINSOCKVER = 32,
    RPC_BAD_CHALLENGELEN = 33,
    RPC_BAD_CHALLENGE = 34,
    RPC_VERSION_TOO_BIG = 35,
    RPC_PARAMS_TOO_BIG = 36,
    RPC_TRANSPORT_TEXT = 999,  // a transport message kept in the handle
};

// Life states of a handle.
enum RpcLifeState : std::int32_t {
    RPC_STATE_ALLOCATED = 0,
    RPC_STATE_INITIALISED = 1,
    RPC_STATE_OPTIONS_SET = 2,
    RPC_STATE_CONNECTING = 3,
    RPC_STATE_CONNECTED = 4,
};

// Modes given to RPCInitialise.
inline constexpr int RPC_MODE_SERVER = 0;
inline constexpr int RPC_MODE_CLIENT = 1;

// Ids of the low-level transport options.
enum RpcLowLOptId : int {
    RPC_LOWL_RCVLOWAT = 1,   // receive low-water mark
    RPC_LOWL_RCVBUF = 2,     // receive buffer size
    RPC_LOWL_SNDBUF = 3,     // send buffer size
    RPC_LOWL_ATTEMPTS = 4,   // connect attempts
    RPC_LOWL_RCVTIMEO = 5,   // receive time-out in seconds
    RPC_LOWL_SNDTIMEO = 6,   // send time-out in seconds
};

// One (id, text) pair for RPCSetLowLTransportOpts.
struct RpcLowLOpt {
    int id;
    const char *text;
};

// Private flag bit: RPCFreeHandle frees the private pointer with free().
inline constexpr std::uint32_t RPC_PRIVATE_FREE = 0x1;

using RpcErrorCallback = void (*)(int code, std::uintptr_t user_data);
using RpcTerminateCallback = void (*)(void *argument);

// A zeroed handle: mode -1, life state 0, frame size 4096. None when memory
// is short.
RpcHandle *RPCAllocHandle() noexcept;

// Life state 0 only. Stores mode (0 server, 1 client) and the descriptor of
// an already open connection (server); loads the transport drivers when no
// other handle of the process is initialised. Life state 1.
int RPCInitialise(RpcHandle *h, int mode, int descriptor) noexcept;

// Life state 1 or later. Gives the name and description of transport index
// (texts owned by the handle, valid until it is freed).
int RPCEnumerateTransports(RpcHandle *h, int index, const char **name,
                           const char **description) noexcept;

// Life state 1 or 2. Stores copies of the given texts (each may be none);
// in state 2 every stored option, the low-level ones too, is released first.
// Life state 2.
int RPCSetTransportOpts(RpcHandle *h, int transport, const char *host, const char *port,
                        const char *user, const char *password, const char *fifth,
                        const char *idle_timeout, const char *connect_timeout) noexcept;

// Life state 2. Each pair with id 1-6 replaces that option with a copy of
// its text (none clears it); a pair with another id is skipped. Does not
// clear the error code.
int RPCSetLowLTransportOpts(RpcHandle *h, int count, const RpcLowLOpt *pairs) noexcept;

// Life state 2, 3 or 4. Closes and releases the connection and the driver
// instance and empties the call-name table. Life state 2.
int RPCDisconnect(RpcHandle *h) noexcept;

// Life state 1 or 2. Releases the option strings, unloads the drivers when
// this was the last initialised handle, then calls the terminate callback.
// Life state 0.
int RPCTerminate(RpcHandle *h) noexcept;

// Life state 0 only (any other state: code 2 and the handle stays). Releases
// everything the handle owns, the private pointer too when RPC_PRIVATE_FREE
// is set, and the handle.
int RPCFreeHandle(RpcHandle *h) noexcept;

// Returns the handle's error code and points text at its message (valid
// until the handle's error changes). Never fails.
int RPCReportError(RpcHandle *h, const char **text) noexcept;

// Stores the callback that RPCExec calls after every failure. 0; 1 for no handle.
int RPCSetError(RpcHandle *h, RpcErrorCallback callback, std::uintptr_t user_data) noexcept;

// Stores the callback that RPCTerminate calls. 0; 1 for no handle.
int RPCRegisterTerminateFn(RpcHandle *h, RpcTerminateCallback callback, void *argument) noexcept;

// Stores the caller's pointer and flags. 0; 1 for no handle.
int RPCRegisterPrivatePtr(RpcHandle *h, void *pointer, std::uint32_t flags) noexcept;

// The caller's pointer; none for no handle.
void *RPCGetPrivatePtr(RpcHandle *h) noexcept;

// 1 when the handle exists and is connected, else 0.
int RPCIsConnected(RpcHandle *h) noexcept;

// The descriptor of the handle's open connection (the one it was given, or
// the one its transport made), -1 when it has none. For watching the link
// only: the handle alone reads and writes it.
int RPCConnectionDescriptor(RpcHandle *h) noexcept;

// 1 while a call of the handle (in any thread) has sent its request and not
// yet read its reply, else 0 (also for no handle). Only a mark: the handle
// still serves one call at a time.
int RPCInFlight(RpcHandle *h) noexcept;

// How many calls the handle has begun (0 for no handle): a caller that
// compares two counts knows whether a remote call came between them.
std::uint64_t RPCCallCount(RpcHandle *h) noexcept;

// 1 when a call of exactly that name is in the handle's call list, else 0.
int RPCFuncExists(RpcHandle *h, const char *name) noexcept;

// Ordinal of the call being served or last served, its name in name (which
// may be none); -1 when there is none or no handle.
int RPCLastRPC(RpcHandle *h, const char **name) noexcept;

// Item 1: "Y" when the peers swap byte order, else "N"; item 2: "Y" when the
// error code is 10 or 7, else "N". 0 copied, 1 cut to the buffer, -1 for
// another item, no handle, no buffer or a size below 2.
int RPCGetInfo(RpcHandle *h, int item, char *buffer, int size) noexcept;
