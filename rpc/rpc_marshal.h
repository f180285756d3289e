// Frames and the encodings of every argument kind: the only place where a
// message is cut into frames, where integers are byte-swapped, where blocks
// are compressed, and where local SQLLEN/SQLULEN widths meet the wire width.
//
// Every function here fails by throwing RpcFailure (rpc_handle.h) with the
// protocol's code; the entry points RPCExec, RPCRun and RPCConnect catch it.
// Nothing from the wire is trusted: lengths are checked before use and
// memory for incoming data grows only with the bytes that actually arrived.
#pragma once

#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

#include "rpc_handle.h"

// Negotiated flags used by the encodings.
inline constexpr std::uint32_t RPC_NEG_PEER_COMPRESS = 0x10;
inline constexpr std::uint32_t RPC_NEG_COMPRESS = 0x20;

// Compression applies to blocks and arrays of this many wire bytes.
inline constexpr std::int32_t RPC_COMPRESS_MIN = 500;
inline constexpr std::int32_t RPC_COMPRESS_MAX = 32768;
// LZO1X worst case for RPC_COMPRESS_MAX bytes.
inline constexpr std::int32_t RPC_LZO_AREA = 32768 + 32768 / 16 + 64 + 3;

// Wire width of SQLLEN and SQLULEN values and of pointers (handles).
inline constexpr std::int32_t RPC_WIRE_LEN = 4;
inline constexpr std::int32_t RPC_LOCAL_LEN = static_cast<std::int32_t>(sizeof(SQLLEN));
static_assert(sizeof(SQLLEN) == sizeof(SQLULEN) && sizeof(SQLLEN) >= 4);

// The largest output buffer a peer may ask the server to allocate for one
// argument or item (local bytes); a larger capacity is cut to it, and the
// handler sees the smaller capacity. The outputs of one call together are
// bounded by RPC_MAX_CALL_OUTPUT (code 3 beyond it).
inline constexpr std::int64_t RPC_MAX_OUTPUT = 16 * 1024 * 1024;
inline constexpr std::int64_t RPC_MAX_CALL_OUTPUT = 64 * 1024 * 1024;

// Allocates the compression areas when compression is agreed (code 3).
void rpc_lzo_prepare(RpcHandle *h);

// ---- Output frames -------------------------------------------------------

// Starts a message: the frame holds the byte 'D'.
void rpc_msg_begin(RpcHandle *h);
// Sends the last, partly filled frame.
void rpc_msg_end(RpcHandle *h);
// Appends n raw bytes that must not be cut (a scalar); the frame is sent
// first when fill + n would reach the frame size.
void rpc_put_scalar_bytes(RpcHandle *h, const void *bytes, std::size_t n);
// Appends n raw bytes that may run over frames (block contents).
void rpc_put_bytes(RpcHandle *h, const void *bytes, std::size_t n);

// ---- Input frames --------------------------------------------------------

// Reads the first frame of a message, which must begin with 'D' (code 16).
void rpc_msg_read_start(RpcHandle *h);
// Takes n bytes of one scalar; a frame ending inside a scalar is code 17.
void rpc_get_scalar_bytes(RpcHandle *h, void *out, std::size_t n);
// Takes n bytes that may run over frames.
void rpc_get_bytes(RpcHandle *h, void *out, std::size_t n);

// ---- Scalars (name: for the trace) ---------------------------------------

void rpc_put_u8(RpcHandle *h, std::uint8_t v, const char *name);
void rpc_put_i16(RpcHandle *h, std::int16_t v, const char *name);
void rpc_put_i32(RpcHandle *h, std::int32_t v, const char *name);
void rpc_put_i64(RpcHandle *h, std::int64_t v, const char *name);
// Narrowed to the wire width: SQLLEN clamped to the int32 range, SQLULEN to
// 0..0xFFFFFFFF.
void rpc_put_sqllen(RpcHandle *h, std::int64_t v, const char *name);
void rpc_put_sqlulen(RpcHandle *h, std::uint64_t v, const char *name);
// A handle: its 4 bytes as they are, never swapped.
void rpc_put_handle(RpcHandle *h, std::uint32_t v, const char *name);

std::uint8_t rpc_get_u8(RpcHandle *h, const char *name);
std::int16_t rpc_get_i16(RpcHandle *h, const char *name);
std::int32_t rpc_get_i32(RpcHandle *h, const char *name);
std::int64_t rpc_get_i64(RpcHandle *h, const char *name);
// Widened from the wire: SQLLEN sign-extended, SQLULEN zero-extended.
std::int64_t rpc_get_sqllen(RpcHandle *h, const char *name);
std::uint64_t rpc_get_sqlulen(RpcHandle *h, const char *name);
std::uint32_t rpc_get_handle(RpcHandle *h, const char *name);

// ---- Blocks and arrays ---------------------------------------------------

// Whether kind (one kind bit) is an integer array, and its local element
// width (SQLLEN/SQLULEN arrays: sizeof(SQLLEN)); 0 for other kinds.
std::int32_t rpc_array_local_width(std::uint32_t kind) noexcept;
// Whether kind is an SQLLEN or SQLULEN array.
bool rpc_is_len_array(std::uint32_t kind) noexcept;
// Wire bytes of local_len local bytes of kind (SQLLEN arrays: halved here;
// partial elements are not sent); blocks and other arrays are unchanged.
std::int64_t rpc_wire_length(std::uint32_t kind, std::int64_t local_len) noexcept;
// Local bytes of wire_len wire bytes of kind (SQLLEN arrays: doubled here).
std::int64_t rpc_local_length(std::uint32_t kind, std::int64_t wire_len) noexcept;

// Writes a block or array of kind (0x4, 0x80 or an integer array) whose data
// has local_len local bytes: the wire length, then (compressed when agreed
// and within the window) the bytes, swapped and narrowed in a copy.
// hidden: the trace shows no bytes.
void rpc_put_data(RpcHandle *h, std::uint32_t kind, const void *data, std::int64_t local_len,
                  const char *name, bool hidden);

// Reads the wire length of a block or array. The value may be below 1.
std::int32_t rpc_get_data_length(RpcHandle *h, const char *name);

// The same for an input whose bytes follow: a length above max_input (when
// max_input > 0) is code 5, before any of its bytes is read.
std::int32_t rpc_get_input_length(RpcHandle *h, const char *name, std::int32_t max_input);

// Reads the bytes of a block or array of kind whose wire length wire_len (>
// 0) was just read, into out, which holds rpc_local_length(kind, wire_len)
// bytes (widened and, for SQLLEN arrays, sign- or zero-extended).
void rpc_get_data_into(RpcHandle *h, std::uint32_t kind, std::int32_t wire_len, void *out,
                       const char *name, bool hidden);

// The same into memory that the runtime allocates (malloc; the caller frees)
// of rpc_local_length(kind, wire_len) bytes. The allocation grows with the
// bytes that arrive, so a peer that announces more than it sends never makes
// this side allocate more than twice what came (and, for SQLLEN arrays, the
// local copy twice that, once everything came).
void *rpc_get_data_alloc(RpcHandle *h, std::uint32_t kind, std::int32_t wire_len,
                         const char *name, bool hidden);

// Reads the bytes of a block or array whose wire length wire_len (> 0) was
// just read and throws them away, frame by frame (compressed ones without
// expanding them): nothing is allocated.
void rpc_skip_data(RpcHandle *h, std::int32_t wire_len, const char *name);

// Server: takes the bytes of input argument a, a block or text cells whose
// wire length wire_len (> 0) was just read, in place when they lie whole in
// one frame and are not compressed: a's value points into that frame, in
// the connection's receive buffer, and a is recorded so that its bytes are
// copied into memory of its own (malloc) before another frame is read. The
// bytes are then valid until the end of the call. False, with nothing
// taken, when they cannot be taken in place.
bool rpc_get_block_in_place(RpcHandle *h, RpcArgDesc *a, std::uint32_t kind, std::int32_t wire_len,
                            bool hidden);

// Server: whether p points into the connection's receive buffer (an input
// taken in place: nothing to free).
bool rpc_is_in_place(const RpcHandle *h, const void *p) noexcept;

// Server, at the end of a call: forgets the inputs taken in place.
void rpc_in_place_clear(RpcHandle *h) noexcept;

// Wipes what the connection's buffers keep of the messages already written
// and read, so that a call carrying a password or a connection string
// leaves none of its bytes behind.
void rpc_wipe_frames(RpcHandle *h) noexcept;
