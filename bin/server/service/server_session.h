// The logon state of the serving process's one client connection.
//
// No environment is allocated before a logon has succeeded in this serving
// process, or has passed because authentication is disabled. The logon
// handler records that here; the allocation handler asks here. This is the
// one place where the logon and the handle records meet: when the
// per-connection record of the RPC session takes over the logon state, only
// these two functions change.
#pragma once

#include "qmrpc.h"

// True once a logon has been accepted on this serving process's connection.
bool server_logon_done(RpcHandle *rpc);

// Called by the logon handler when it accepts a logon (or authentication is
// disabled). There is no other way to set it: no setting or argument of the
// server program skips the logon.
void server_logon_accepted(RpcHandle *rpc);

// Forgets the logon (a new connection in the same process; tests).
void server_logon_reset();
