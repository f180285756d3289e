// The logon in front of the ODBC service.
//
// Before a logon has been accepted on the connection only the information,
// attribute and logon calls are served, and each of their blocks is bounded
// by what a user name and a scrambled password can need. Every other call is
// refused before the runtime reads its inputs: they are read in bounded
// pieces and thrown away, and the reply carries the result -1 and every
// output empty. An input block announced beyond the bound ends the
// connection, whatever the call. After the logon each call is served as the
// client asks it.
#pragma once

#include "rpc_call.h"

#include <cstdint>

// The most bytes one block of a call may carry, or be asked to hold, before
// a logon: a user name (at most 127 characters and a terminator) and a
// password scrambled to twice its length, with room to spare.
inline constexpr std::int32_t KIVS_BEFORE_LOGON_BLOCK_LIMIT = 4096;

// The calls that are answered before a logon.
bool call_open_before_logon(const char *name);

// The gate's answer about one call on rpc (the routine the runtime asks
// about every request).
RpcAdmission logon_gate_admit(RpcHandle *rpc, const RpcFuncDef *call, void *argument);

// Puts the gate in front of every call that rpc serves from now on.
void logon_gate_attach(RpcHandle *rpc);
