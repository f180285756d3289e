// The orderly close of a client connection, shared by the serving process,
// the listener and the stop.
#pragma once

// The runtime's bounded drain-and-close (rpc_drain.h) with its default
// bounds, two seconds and 64 KiB, logged in the start-up log: half-closes
// socket for writing (a failure is only logged), reads and discards what the
// peer still sends until it closes or a bound is met, then closes. A peer
// that neither closes nor stops, trickles bytes or floods cannot hold the
// caller. A negative socket does nothing.
void shutdown_socket(int socket);
