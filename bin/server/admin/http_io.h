// The socket steps of the HTTP process, each bounded: waits with a time
// limit that a signal does not cut short, sends that never raise SIGPIPE,
// and the one bounded drain-and-close at every end of a connection.
#pragma once

#include <cstddef>

#include <sys/types.h>

// Milliseconds on the monotonic clock.
long long kivs_http_now_ms();

// Waits until fd is readable, at most wait_ms and never past deadline_ms (0:
// no deadline). An interrupted wait waits again for the time left. 1
// readable, 0 timed out, -1 failed.
int kivs_http_wait(int fd, int wait_ms, long long deadline_ms);

// One receive of at most size bytes (an interrupted one is repeated): the
// count, 0 at the end of the data, -1 on failure.
ssize_t kivs_http_recv(int fd, char *buffer, std::size_t size);

// Sends all n bytes (MSG_NOSIGNAL; interrupted and short sends go on). True
// when everything went.
bool kivs_http_send(int fd, const char *data, std::size_t n);

// The end of a connection: half-closed for sending, what the client still
// sends read and thrown away for at most 1 s or 64 KiB, closed (the steps
// go to the debug log). A negative socket does nothing.
void kivs_http_close(int socket);

// What a refused client sent, read and thrown away in pieces of 512 bytes
// until a read returns less, fails or finds the end, within the same bounds,
// so that the refusal page that follows is not lost to a reset.
void kivs_http_discard_request(int socket);
