// Preparing and executing statements on the server's data source, with the
// application's bound parameters moved around the one remote call.
//
// Serves SQLPrepare, SQLExecute, SQLExecDirect, SQLNativeSql, SQLCancel and
// SQLNumParams, and SQLParamData completing an execution.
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

// After a successful execution (SQLExecute, SQLExecDirect, or SQLParamData
// completing either): the processed count, the status array (written by the
// client when the server's driver refused one and fill_refused_statuses is
// set) and the bound output parameters, each while the ones before
// succeeded; their failure replaces executed.
SQLRETURN kivc_after_execution(client_stmt *stmt, client_dbc *dbc, SQLRETURN executed, bool fill_refused_statuses);
// While a parameter array waits for data at execution: the processed count
// and status array show the set the driver is asking for.
void kivc_show_parameter_set(client_stmt *stmt, client_dbc *dbc);
// After an execution that failed or changed no row (and while data at
// execution is awaited): the sets processed and their statuses as the
// driver left them, which tell the application the set that failed. Their
// own failures change nothing: the execution's result and records stand.
void kivc_show_sets(client_stmt *stmt, client_dbc *dbc);
