// The buffered byte stream of one transport connection, under both drivers.
//
// Sending is write-behind: the runtime builds each transport message in
// place in the send buffer (its 4-byte length, then its bytes) and the
// messages queued there leave together, in one write, when the runtime ends
// a message or a negotiation step; a message larger than the buffer leaves
// in whole buffers, never frame by frame. Receiving reads ahead: one read
// takes whatever the peer has sent, up to the room of the receive buffer,
// and messages are taken from there, in place. Whoever else reads the
// connection (the error-text and peer-text readers) takes the bytes already
// buffered first.
//
// The stream knows neither the drivers' texts nor how they wait: each
// driver passes its raw read and write and words its own failures.
#pragma once

#include <cstddef>
#include <cstdint>

// Room of the send buffer and of the receive buffer, each.
inline constexpr std::size_t RPC_STREAM_SEND_SIZE = 64 * 1024;
inline constexpr std::size_t RPC_STREAM_RECEIVE_SIZE = 64 * 1024;

// How a raw read ended.
enum class RpcRead { data, end, error, idle };

// A driver's raw operations on its descriptor.
struct RpcStreamIo {
    // One write of at most n bytes: the count written, or -1 with errno.
    long (*write)(void *conn, const void *bytes, std::size_t n);
    // One read of at most n (> 0) bytes, waiting as the driver waits; *got
    // is the count for RpcRead::data, errno is kept for RpcRead::error.
    RpcRead (*read)(void *conn, void *buffer, std::size_t n, std::size_t *got);
};

struct RpcStream {
    const RpcStreamIo *io = nullptr;
    void *conn = nullptr;
    unsigned char *send = nullptr;  // RPC_STREAM_SEND_SIZE bytes
    std::size_t queued = 0;         // bytes of whole messages not yet written
    unsigned char *receive = nullptr;  // RPC_STREAM_RECEIVE_SIZE bytes
    std::size_t start = 0;             // unread bytes: [start, end)
    std::size_t end = 0;
};

// Allocates both buffers. False when memory is short (nothing is kept).
bool rpc_stream_open(RpcStream *s, const RpcStreamIo *io, void *conn) noexcept;

// Wipes and frees both buffers; a stream never opened is left alone.
void rpc_stream_close(RpcStream *s) noexcept;

// ---- Sending ----------------------------------------------------------------

// Whether max more bytes fit, after a length, behind the queued messages.
bool rpc_stream_has_room(const RpcStream *s, std::uint32_t max) noexcept;

// Where the bytes of the next message go (at most max bytes, max <=
// RPC_STREAM_SEND_SIZE - 4): right behind the room for its length. The
// caller makes sure of the room first (rpc_stream_has_room, else a flush).
unsigned char *rpc_stream_room(RpcStream *s) noexcept;

// Ends the message of len bytes built in the room: its length goes in front
// and it joins the queued messages.
void rpc_stream_queue(RpcStream *s, std::uint32_t len) noexcept;

// Writes every queued message. 0; on failure -1 with errno and *last the
// result of the last write (0 for a write that moved nothing); what was
// queued is dropped either way. *total is the count that was to go.
int rpc_stream_flush(RpcStream *s, long *last, std::size_t *total) noexcept;

// ---- Receiving ----------------------------------------------------------------

// Bytes read and not yet taken.
inline std::size_t rpc_stream_buffered(const RpcStream *s) noexcept { return s->end - s->start; }

// The first of them.
inline const unsigned char *rpc_stream_peek(const RpcStream *s) noexcept { return s->receive + s->start; }

// Reads until at least need (<= RPC_STREAM_RECEIVE_SIZE) bytes are
// buffered, each read taking as much as the room holds. Unread bytes may
// move to the front of the buffer, so bytes already taken are valid only
// until this is called again.
RpcRead rpc_stream_fill(RpcStream *s, std::size_t need) noexcept;

// Takes n (<= buffered) bytes; they stay where they are until the next fill.
void rpc_stream_take(RpcStream *s, std::size_t n) noexcept;

// Copies the next n bytes to out, reading as they are needed (out may be
// larger than the buffer); RpcRead::data once all n are copied, else the
// read that failed.
RpcRead rpc_stream_copy_out(RpcStream *s, unsigned char *out, std::size_t n) noexcept;

// Takes a whole message of a 4-byte header and len (<= the buffer's room
// less 4) bytes in place: *body points at its body, valid until the next
// fill. RpcRead::data, else the read that failed (nothing taken).
RpcRead rpc_stream_take_message(RpcStream *s, std::uint32_t len, const unsigned char **body) noexcept;

// Drops every buffered byte (a connection that cannot go on).
void rpc_stream_drop(RpcStream *s) noexcept;

// Wipes every byte of both buffers except the unread and the queued ones:
// what a call carrying a secret leaves behind.
void rpc_stream_wipe(RpcStream *s) noexcept;
