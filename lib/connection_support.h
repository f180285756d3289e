// Small connection routines of the client core: the refusal of a port that
// belongs to another product, and an ODBC 2 statement option set on a
// connection carried to every statement of it.
//
// Serves the RPC connect (restricted_port), SQLSetConnectOption and
// SQLSetConnectAttr (kiv_setoption_allstmts).
#pragma once

#include <sql.h>

#include "client_handles.h"

// The port of another product's server, never ours.
inline constexpr int RESTRICTED_PORT = 1433;

// -1, after HY000 native 41 on the connection, for RESTRICTED_PORT; else 0.
int restricted_port(client_dbc *dbc, int port);

// Stores an ODBC 2 statement option in every statement of the connection:
// QUERY_TIMEOUT, MAX_ROWS, NOSCAN, MAX_LENGTH, CURSOR_TYPE, CONCURRENCY,
// KEYSET_SIZE, SIMULATE_CURSOR, RETRIEVE_DATA and USE_BOOKMARKS in its word
// of the statement's attribute cache; BIND_TYPE and ROWSET_SIZE in the
// statement's ARD (cut to 32 bits). ASYNC_ENABLE and any other option change
// nothing; a null connection neither.
void kiv_setoption_allstmts(client_dbc *dbc, SQLUSMALLINT option, SQLULEN value);
