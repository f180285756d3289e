// Preparing and executing statements on the server's data source, with the
// application's bound parameters moved around the one remote call.
//
// Serves SQLPrepare, SQLExecute, SQLExecDirect, SQLNativeSql, SQLCancel and
// SQLNumParams.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// Each takes a statement (or connection) that has passed its frame: the
// handle is valid and its connection has its link.
SQLRETURN kiv_SQLPrepare(client_stmt *stmt, const SQLCHAR *text, SQLINTEGER text_length);
SQLRETURN kiv_SQLExecute(client_stmt *stmt);
SQLRETURN kiv_SQLExecDirect(client_stmt *stmt, const SQLCHAR *text, SQLINTEGER text_length);
SQLRETURN kiv_SQLCancel(client_stmt *stmt);
SQLRETURN kiv_SQLNumParams(client_stmt *stmt, SQLSMALLINT *count);
SQLRETURN kiv_SQLNativeSql(client_dbc *dbc, const SQLCHAR *text, SQLINTEGER text_length, SQLCHAR *out,
                           SQLINTEGER buffer_length, SQLINTEGER *out_length);

// The bytes that carry a statement text: its length plus the terminator for
// SQL_NTS, else the length given; -1 when it does not fit a wire length.
std::int32_t kivc_text_bytes(const SQLCHAR *text, SQLINTEGER text_length);
