// Statement attributes set on the server's statement and, where the client
// needs them, kept in its records: the integer kinds as they are, the
// pointer kinds as "set or not" (an address never crosses the wire) with the
// address kept in the matching descriptor header or the attribute cache.
//
// Serves SQLSetStmtAttr, SQLGetStmtAttr, the ODBC 2 option calls and the
// block-fetch cache. Both directions of the string and binary kinds answer
// HYC00 for now.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a checked statement of a linked connection.
SQLRETURN kiv_SQLSetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);

// The integer kinds from the server, written at their ODBC widths (SQLULEN
// attributes as 8 bytes, the SQLUINTEGER ones and an attribute outside the
// table as 4); the pointer kinds from the client's copy; the descriptor
// kinds as the client descriptor that holds the server's one.
SQLRETURN kiv_SQLGetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER *string_length);
