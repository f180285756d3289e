// Calls over an established connection: the argument kinds, the variant-array
// element, and the entry points that generated stubs use on both sides.
//
// Client: RPCExec(handle, name, argc, words) with one RpcWord per argument of
// the call as the catalogue lists it (the RPC handle argument, kind
// RPC_ARG_RPCHANDLE, is not counted and takes no word):
//   input scalar (16/32/64-bit integer, SQLLEN, SQLULEN): the value
//     (rpc_word(value)); an input handle/pointer: its 32-bit identity;
//   output scalar: the address of the caller's variable of the kind's local
//     width (int16_t, int32_t, int64_t, SQLLEN, SQLULEN; a handle: uint32_t);
//   block or array, input or output: the address of a caller's RpcArgDesc
//     whose size and value matter (for an output, size is the capacity in
//     local bytes, or 0 to let the runtime allocate; the caller frees that);
//   variant array: the address of a caller's RpcArgDesc whose size is the
//     element count and whose value is the address of RpcWvItem elements.
// Lengths of SQLLEN/SQLULEN arrays and items are always local bytes
// (count * sizeof(SQLLEN)); only the runtime knows the wire width.
//
// Server: a stub receives the address of the first argument descriptor of
// its call, takes each argument with __RPCextractarg and stores each output
// with __RPCsetarg, in catalogue order. Every output block or array it
// receives lies inside the guard and slack of rpc_output.h.
#pragma once

#include "qmrpc.h"

#include <cstdint>
#include <type_traits>

// Kind and direction bits of RpcArgDesc::flags.
inline constexpr std::uint32_t RPC_ARG_INT16 = 0x1;
inline constexpr std::uint32_t RPC_ARG_INT32 = 0x2;
inline constexpr std::uint32_t RPC_ARG_BLOCK = 0x4;
inline constexpr std::uint32_t RPC_ARG_INT16_ARRAY = 0x8;
inline constexpr std::uint32_t RPC_ARG_INT32_ARRAY = 0x10;
inline constexpr std::uint32_t RPC_ARG_INT64 = 0x20;
inline constexpr std::uint32_t RPC_ARG_HANDLE = 0x40;
inline constexpr std::uint32_t RPC_ARG_TEXT_CELLS = 0x80;
inline constexpr std::uint32_t RPC_ARG_WV = 0x100;
inline constexpr std::uint32_t RPC_ARG_RPCHANDLE = 0x200;
inline constexpr std::uint32_t RPC_ARG_IN = 0x400;
inline constexpr std::uint32_t RPC_ARG_OUT = 0x800;
inline constexpr std::uint32_t RPC_ARG_FLOAT_ARRAY = 0x1000;   // variant-array items only
inline constexpr std::uint32_t RPC_ARG_DOUBLE_ARRAY = 0x2000;  // variant-array items only
inline constexpr std::uint32_t RPC_ARG_INT64_ARRAY = 0x4000;
inline constexpr std::uint32_t RPC_ARG_SQLLEN = 0x8000;
inline constexpr std::uint32_t RPC_ARG_SQLULEN = 0x10000;
inline constexpr std::uint32_t RPC_ARG_SQLLEN_ARRAY = 0x20000;
inline constexpr std::uint32_t RPC_ARG_SQLULEN_ARRAY = 0x40000;

// The kinds that own memory during a server call.
inline constexpr std::uint32_t RPC_ARG_OWNS_MEMORY = 0x6419c;

// One element of a variant array.
struct RpcWvItem {
    void *data;           // the element's value or values
    std::int32_t length;  // byte length of the data (local bytes; a scalar: its width)
    std::int32_t type;    // one kind bit, or 0 for an empty element
};

// One argument word of RPCExec.
using RpcWord = std::uint64_t;

template <typename T>
constexpr RpcWord rpc_word(T value) noexcept
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<RpcWord>(reinterpret_cast<std::uintptr_t>(value));
    else
        return static_cast<RpcWord>(static_cast<std::int64_t>(value));
}

// Server: registers the catalogue (a table ended by an entry whose name is
// null) before RPCConnect. 0 / 1.
int RPCExport(RpcHandle *h, const RpcFuncDef *table) noexcept;

// Connects the transport and negotiates: interface identifier, major and
// minor version. Client: imports the server's catalogue. 0 / 1.
int RPCConnect(RpcHandle *h, const char *interface_id, int major, int minor) noexcept;

// Client, before RPCConnect: the catalogue this side was built for (flags
// only, ended by an entry whose name is null; the table must outlive the
// connection). On import, a call of the server that the table lacks, or
// whose argument flags differ from the table's, counts as absent:
// RPCFuncExists answers 0 and RPCExec fails with code 13. Without it every
// imported call is taken as announced. 0 / 1.
int RPCExpectCatalogue(RpcHandle *h, const RpcFuncDef *expected) noexcept;

// Server: how the runtime takes one request, as the server's admission
// routine decides it from the call's definition alone, before any argument
// is read. The zero record admits the call as the client asks it.
struct RpcAdmission {
    // The most wire bytes one input block, array or variant-array item may
    // announce. A larger length ends the connection (code 5) before a byte
    // of it is read or memory is taken for it. 0: no limit of the server's.
    std::int32_t max_input;
    // The largest buffer an output block, array or variant-array item gets
    // (local bytes); a larger capacity is cut to it, as the runtime's own
    // limit cuts it. 0: only the runtime's limit.
    std::int64_t max_output;
    // Given: the call is refused. Its inputs are read in bounded pieces and
    // thrown away, no output gets a buffer, and refuse runs in place of the
    // call's stub, with every block and array empty; the reply carries the
    // scalars refuse set and every block, array and item empty.
    int (*refuse)(RpcArgDesc *first);
};

using RpcAdmitFn = RpcAdmission (*)(RpcHandle *h, const RpcFuncDef *call, void *argument);

// Server: stores the routine that RPCRun asks about every request (none:
// every call admitted as asked). 0; 1 for no handle.
int RPCRegisterAdmitFn(RpcHandle *h, RpcAdmitFn admit, void *argument) noexcept;

// Server: serves calls until the first failure, whose code is in the handle;
// returns 1 then (a peer that left between calls is an ordinary end, see
// RPCReportError's text "Connection closed by peer").
int RPCRun(RpcHandle *h) noexcept;

// Server: what RPCRun tells around every stub it runs, on its own thread:
// begin once the call's arguments are read, with the call's name and the
// identity of its first input handle (0 when it has none); end when the stub
// has returned, before the reply is sent.
struct RpcCallWatch {
    void (*begin)(void *user, const char *call, std::uint32_t first_handle);
    void (*end)(void *user);
    void *user;
};

// Server: stores a copy of the watch (none removes it). 0; 1 for no handle.
int RPCSetCallWatch(RpcHandle *h, const RpcCallWatch *watch) noexcept;

// Client: one remote call by name; argc words as described above. 0 / 1.
int RPCExec(RpcHandle *h, const char *name, int argc, const RpcWord *words) noexcept;

// Server stubs: the argument under the cursor (the address of its value for a
// scalar, handle or the RPC handle; the descriptor itself for a block, array
// or variant array), and moves the cursor on. None for a null cursor.
void *__RPCextractarg(RpcArgDesc **cursor) noexcept;

// Server stubs: stores a result into the descriptor under the cursor and
// moves on. 16/32-bit integer, handle, SQLLEN, SQLULEN: a; 64-bit integer:
// low a, high b; block, array, variant array: size c, value d.
void __RPCsetarg(RpcArgDesc **cursor, std::uint64_t a, std::uint64_t b, std::int32_t c,
                 void *d) noexcept;

// Starts tracing on this side as the peer will see it (the server passes
// QMRPC): text cut to 49 characters. Before RPCConnect.
void SetTracing(RpcHandle *h, const char *text) noexcept;
