// Statement attributes set on the server's statement and, where the client
// needs them, kept in its records: the integer kinds as they are, the
// pointer kinds as "set or not" (an address never crosses the wire) with the
// address kept in the matching descriptor header or the attribute cache.
//
// Serves SQLSetStmtAttr, the ODBC 2 option calls and the block-fetch cache.
// Descriptor-handle, string and binary kinds answer HYC00 for now.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a checked statement of a linked connection.
SQLRETURN kiv_SQLSetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);
