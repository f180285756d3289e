// The server's diagnostics on the client, and what a failed link leaves.
//
// The server's records normally stay in the serving process until the
// application asks for them; the routines here copy them into a client
// handle where a call must keep them at once, drain the server's ODBC 2
// error queue, map ODBC 3 SQLSTATEs to ODBC 2 ones, choose the connection
// that answers for an environment, and mark a connection whose link failed.
#pragma once

#include <cstdint>

#include "client_handles.h"

// Copies every record of the server's handle (remote type 1..4) after the
// client handle's own records (client type 1..4, ODBC numbering), keeping the
// server's SQLSTATE, native error and message text as they came, and marks
// the header (DIAG_PEER_RECORDS_COPIED) so that the diagnostic calls do not
// count the server's copies again.
void retrieve_server_diags(client_dbc *dbc, int client_type, void *client_handle, int remote_type,
                           std::uint32_t remote_handle);

// Empties the server's ODBC 2 error queue of dbc's remote connection. 0.
int consume_all_errors(client_dbc *dbc);

// The ODBC 2 SQLSTATE of an ODBC 3 one (the first row of the table that
// matches its first five characters), or none.
const char *map32_sql_state(const char *sqlstate);

// The connected connection of env whose remote environment should answer
// diagnostics asked on env, or none.
client_dbc *choose_remote_env_for_diags(client_env *env);

// The error callback of every connection's RPC handle (user data: the
// client_dbc): marks the connection dead and posts 08S01 on it and on its
// statements.
void rpc_error_callback(int code, std::uintptr_t dbc);
