// A serving side over loopback TCP with stand-in descriptor handlers (see
// desc_stand_in_server.cpp), for test_client_desc_records.
#pragma once

#include <sys/types.h>

namespace desc_stand_in {

// The record number whose changes the stand-ins refuse.
inline constexpr short REFUSED_RECORD = 9;

// Forks the serving side on a new loopback listener; its pid, -1 on failure.
pid_t serve(int *port, int *listener);
// Waits for the serving side to end (the client has left): 0 when it served
// cleanly.
int finish(pid_t server, int listener);

}  // namespace desc_stand_in
