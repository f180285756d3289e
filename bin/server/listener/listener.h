// The standalone listener: the TCP listening socket, the accept loop with
// its five-second idle tick, the address lists and the two connection limits
// applied to each accepted connection, the refusal frame, and one forked
// serving process per admitted connection.
//
// The listener uses the process-wide settings (listener_settings.h) and the
// address lists kivs_allow_list and kivs_deny_list (access/ip_acl.h), which
// the start-up has read; it re-reads them itself when the statistics block's
// configuration-changed word is set. The signal handlers (server_signals.h)
// must be installed before the loop runs.
#pragma once

#include "listener/child_table.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <netinet/in.h>
#include <sys/socket.h>

struct server_stats;

// The refusal frame is at most this many bytes.
inline constexpr std::size_t KIVS_REFUSAL_FRAME_MAX = 512;

// How long a refused connection is kept for its orderly close: the peer's
// last bytes are drained meanwhile, in the listener's wait, so a refused
// peer that never reads nor closes holds nothing but its descriptor.
inline constexpr int KIVS_REFUSED_LINGER_MS = 1000;
// Refused connections closing at once; beyond this the oldest is closed now.
inline constexpr std::size_t KIVS_MAX_REFUSED_LINGERING = 64;

// What the serving process is told about its client.
struct listener_client {
    char client_ip[THREAD_CLIENT_IP_SIZE];      // dotted address
    char client_name[THREAD_CLIENT_NAME_SIZE];  // reverse-lookup name or "unknown"
};

// Serves one admitted connection in the forked serving process; its result
// is the process's exit status (0 normal, 201 logon refused, 202 the peer
// failed the negotiation). The socket is the serving process's to close.
using kivs_serve_fn = int (*)(int socket, const listener_client &client);

// The standalone listener on port (its low 16 bits): the listening socket,
// the port in the statistics block, then the accept loop. -3 when the
// socket cannot be made, bound or listened on (the event says why). The
// listener itself never returns: it ends by exit (status 5). In a forked
// serving process: with serve, serve runs and the process ends with its
// result; without serve, the accepted socket is returned (the listening
// socket closed, the start-up log dropped, the signal mask restored).
int kivs_standalone_listener(std::uint32_t port, server_stats *stats, kivs_serve_fn serve);

// The standalone method's entry: kivs_standalone_listener without a serve
// function, so each serving process gets its accepted socket back and
// serves it in the program's own serving path.
int kivs_run_listener(std::uint32_t port, server_stats *stats);

// The accept loop on an open listening socket; see kivs_standalone_listener.
int kivs_listen_loop(int listen_socket, server_stats *stats, kivs_serve_fn serve);

// A TCP socket bound to IPAddress (any address when it is empty or not an
// address) and the low 16 bits of port, listening with ListenBacklog, in
// *socket_out; 0. -1 after event 0xC0020082 (socket), 0xC0020071 (bind) or
// 0xC0020081 (listen), the socket closed.
int start_listening(std::uint32_t port, int *socket_out);

// Waits for a connection at most five seconds: > 0 ready, 0 time-out (also
// when a signal ended the wait), -1 error with errno. Refused connections
// still closing are served meanwhile.
int wait_for_connection(int listen_socket);

// The checks of an accepted connection before any limit: the counts, the
// "Connection from" line (start-up log and out), the host table, the audit
// line CONNECT, then the address lists. 0 admitted; -1 refused (the refusal
// frame was sent and the socket is closing). client_ip (17 bytes) gets the
// dotted address, host_name (host_size bytes) the reverse-lookup name with
// ReverseLookup, else "" (none).
int new_incoming_connection(int socket, thread_entry **list, server_stats *stats, const sockaddr_in &peer,
                            char *client_ip, char *host_name, std::size_t host_size, std::FILE *out);

// Forks the serving process of entry: 1 in the serving process (start-up
// log dropped, event state forgotten); the child's pid in the listener (the
// accepted socket closed there); 0 when the fork failed (the client was
// told in two raw texts).
int start_new_process(thread_entry *entry);

// Writes the refusal frame: 0xFF 0xFF 0xFF 0xFF, text, second (when given)
// cut so the frame ends with its terminator at byte 512 at most, 0. One
// send that never waits and never raises SIGPIPE; its result.
long send_error_text(int socket, const char *text, const char *second);

// The refusal frame, then the orderly close, bounded: the socket is
// half-closed and drained during the listener's next waits for at most
// KIVS_REFUSED_LINGER_MS and the drain's byte bound (rpc_drain.h), then
// closed.
void kivs_refuse_connection(int socket, const char *text, const char *second);

// Closes every refused connection still lingering (a forked serving process
// drops its copies; tests).
void kivs_close_lingering(bool orderly);

// The accept routine of the loop (tests replace it to inject the errors that
// Linux's accept reports for a connection that died in the queue); null
// restores accept.
using kivs_accept_fn = int (*)(int listen_socket, sockaddr *address, socklen_t *length);
void test_set_accept_routine(kivs_accept_fn accept_routine);

// True for the accept errors that concern one queued connection, not the
// listening socket: the loop waits for the next connection.
bool kivs_accept_error_is_transient(int error);
