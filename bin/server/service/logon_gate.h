// The catalogue that a serving process exports, with the logon in front of
// the ODBC service.
//
// Before a logon has been accepted on the connection only the information,
// attribute and logon calls are answered; every other call of the catalogue
// is answered with the result -1 and its outputs left as the runtime zeroed
// them. After the logon each call runs its own stub.
#pragma once

#include "qmrpc.h"

// The calls that are answered before a logon.
bool call_open_before_logon(const char *name);

// A copy of __rpc_func_defs (same names, arguments and order, ended by a
// null name) whose entries other than the open calls run the gate. Built on
// the first call; the session that serves through it names its RPC handle
// with logon_gate_attach.
const RpcFuncDef *gated_catalogue();

// The RPC handle whose calls the gate serves (the gate learns from it which
// call is being served); null detaches.
void logon_gate_attach(RpcHandle *rpc);
