// Statement attributes set on the server's statement and, where the client
// needs them, kept in its records: the integer kinds as they are; the
// pointer kinds as "set or not" (an address never crosses the wire) with the
// address kept in the matching descriptor header or the attribute cache;
// descriptor handles as the server's descriptor, the client's becoming
// current; driver-specific texts and bytes as blocks. A connection's
// IGNORESTMTATTRS list is swallowed here.
//
// Serves SQLSetStmtAttr, SQLGetStmtAttr, the ODBC 2 option calls and the
// block-fetch cache.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a checked statement of a linked connection. An attribute outside the
// table takes its kind from string_length: SQL_IS_INTEGER and
// SQL_IS_UINTEGER a number, SQL_NTS and 0 up a text, SQL_LEN_BINARY_ATTR(n)
// n bytes; SQL_IS_POINTER, -7 to -99, SQL_NULL_DATA and SQL_DATA_AT_EXEC are
// refused without a remote call. A descriptor handle must be a user
// descriptor of this connection or the statement's own implicit one of that
// role; a null handle restores the implicit one.
SQLRETURN kiv_SQLSetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);

// The integer kinds from the server, written at their ODBC widths (SQLULEN
// attributes as 8 bytes, the SQLUINTEGER ones and an attribute outside the
// table as 4); the pointer kinds from the client's copy; the descriptor
// kinds as the client descriptor that holds the server's one. Outside the
// table by buffer_length: SQL_IS_POINTER an address-wide answer, 0 and up a
// text of that capacity, SQL_LEN_BINARY_ATTR(n) n bytes; every other
// negative length (SQL_NTS among them) is HY090 without a remote call. A
// text or bytes may be asked without a buffer, for the length alone.
SQLRETURN kiv_SQLGetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER *string_length);
