// Pieces of the transport message shared by both drivers: the big-endian
// length header, the error message that ends a connection, the texts of
// system errors, and bounded reads of what a peer sends when it is not
// sending a proper message.
#pragma once

#include <cstddef>
#include <cstdint>

// The length that marks an error message: up to 512 bytes of text follow
// and the sender closes the connection.
inline constexpr std::uint32_t RPC_ERROR_LENGTH = 0xFFFFFFFFu;
inline constexpr std::size_t RPC_ERROR_TEXT_MAX = 512;

// Room for a system error text, as strerror gives it, cut to fit.
inline constexpr std::size_t RPC_ERRNO_TEXT_SIZE = 512;

// Longest peer text that a too-big message quotes.
inline constexpr std::size_t RPC_PEER_TEXT_MAX = 255;

void rpc_put_be32(unsigned char *out, std::uint32_t value) noexcept;
std::uint32_t rpc_get_be32(const unsigned char *in) noexcept;

// Copies text into buffer of size bytes, cut to fit and always terminated.
void rpc_copy_text(char *buffer, std::size_t size, const char *text) noexcept;

// printf into buffer of size bytes, cut to fit and always terminated.
void rpc_format(char *buffer, std::size_t size, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// The text of errno value err, in out (RPC_ERRNO_TEXT_SIZE bytes); returns out.
const char *rpc_errno_text(int err, char *out) noexcept;

// Whether descriptor fd is a socket (the socket-type query succeeds).
bool rpc_is_socket(int fd) noexcept;

// Reads the text of an error message into text (room for RPC_ERROR_TEXT_MAX
// + 1 bytes): first the n bytes of it already read (ahead), then from fd,
// until 512 bytes, end of data, an error, or one quiet second, and up to the
// first NUL. Returns the text's length.
std::size_t rpc_read_error_text(int fd, bool socket, const unsigned char *ahead, std::size_t n,
                                char *text) noexcept;

// Builds, in text (room for RPC_PEER_TEXT_MAX + 1 bytes), what a peer that
// is not a QuillRPC peer sent: the n (>= 4) bytes already read (ahead, the
// four header bytes first) and whatever more arrives within half a second
// per wait, up to 255 characters, cut at the first character that is not
// printable.
void rpc_read_peer_text(int fd, bool socket, const unsigned char *ahead, std::size_t n,
                        char *text) noexcept;

// One read of at most n bytes: recv on a socket, read otherwise. EINTR is
// returned to the caller as -1 with errno EINTR.
long rpc_fd_read(int fd, bool socket, void *buffer, std::size_t n) noexcept;

// One write of at most n bytes: send with MSG_NOSIGNAL on a socket, so that
// a vanished peer is an error and never a SIGPIPE; write otherwise.
long rpc_fd_write(int fd, bool socket, const void *bytes, std::size_t n) noexcept;

// One wait of at most ms for fd to become readable (poll; -1: no bound).
int rpc_fd_wait(int fd, int ms) noexcept;

// Tests only: the system calls that every transport read, write and wait
// of the process makes go through the three routines above, which count
// them. A test resets the counts and reads them after the traffic.
struct RpcIoCounts {
    long reads;
    long writes;
    long waits;
};
RpcIoCounts test_rpc_io_counts() noexcept;
void test_rpc_io_counts_reset() noexcept;
