// The bounded drain-and-close of a socket: the one way every end of a
// connection closes (the TCP driver's disconnect, the server's end of a
// session, its refusals). Our side is half-closed first; what the peer still
// sends is read and thrown away until it closes, so that the close does not
// turn into a reset that could destroy our last message on its way. A time
// bound and a byte bound keep a peer that never closes, trickles bytes or
// floods from holding the caller.
#pragma once

// How long, and how many bytes, a closing peer is given.
struct RpcDrainLimits {
    int time_ms;
    long bytes;
};

// The bounds of a drain unless the caller says otherwise (plain numbers, so
// that no object of them is ever made and exported).
inline constexpr int RPC_DRAIN_TIME_MS = 2000;
inline constexpr long RPC_DRAIN_BYTES = 64 * 1024;

// Why a drain ended (draining: it has not).
enum class RpcDrainEnd : int { draining, peer_closed, failed, time_bound, byte_bound };

// One drain in progress. A caller that waits on many sockets at once keeps
// one per socket and steps it when the socket is readable; others call
// rpc_drain_and_close.
struct RpcDrain {
    int fd;
    long long deadline_ms;  // on the monotonic clock
    long bytes_left;
    long drained;           // bytes read and thrown away
    int write_error;        // errno of the half-close for writing, 0
    RpcDrainEnd end;
};

// Half-closes fd for writing (a failure is kept in write_error; the drain
// goes on, since reading may still work) and starts both bounds. The
// socket's blocking mode is left as it is.
RpcDrain rpc_drain_begin(int fd, RpcDrainLimits limits) noexcept;

// Reads and discards what is queued, never waiting. True when the drain is
// over (end says why): the peer closed, a read failed, or a bound was met.
bool rpc_drain_step(RpcDrain *d) noexcept;

// Milliseconds before the time bound (0 once it is met): how long a caller
// may wait for the socket to become readable.
int rpc_drain_wait_ms(const RpcDrain *d) noexcept;

// Half-closes for reading and closes, whatever the drain reached; fd
// becomes -1. A drain already closed (fd -1) is left alone.
void rpc_drain_close(RpcDrain *d) noexcept;

// The whole drain in one call: begin, wait and step until it is over,
// close. Returns the finished record (fd -1). A negative fd does nothing
// (end failed, nothing drained).
RpcDrain rpc_drain_and_close(int fd,
                             RpcDrainLimits limits = {RPC_DRAIN_TIME_MS, RPC_DRAIN_BYTES}) noexcept;
