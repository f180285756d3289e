// The orderly close of a client connection, shared by the serving process,
// the listener and the stop.
#pragma once

// Half-closes socket for writing (a failure is only logged), waits up to one
// second for it to become readable and then reads and discards what the
// peer still sends, 1024 bytes at a time, until it closes or an error;
// half-closes for reading and closes. Every wait is bounded (one second) and
// so is the whole drain (two seconds, at most 64 rounds), so a peer that
// neither closes nor stops, or trickles bytes, cannot hold the caller. A
// negative socket does nothing.
void shutdown_socket(int socket);
