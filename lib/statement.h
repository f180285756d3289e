// Closing a statement's cursor, freeing its bindings, parameters or the
// statement itself, and its cursor name.
//
// Serves SQLFreeStmt, SQLCloseCursor, SQLGetCursorName and
// SQLSetCursorName.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// Each takes a statement that has passed its frame. After SQL_DROP succeeded
// the statement is gone.
SQLRETURN kiv_SQLFreeStmt(client_stmt *stmt, SQLUSMALLINT option);
SQLRETURN kiv_SQLCloseCursor(client_stmt *stmt);
SQLRETURN kiv_SQLGetCursorName(client_stmt *stmt, SQLCHAR *name, SQLSMALLINT buffer_length, SQLSMALLINT *name_length);
SQLRETURN kiv_SQLSetCursorName(client_stmt *stmt, const SQLCHAR *name, SQLSMALLINT name_length);

// The name of a SQLFreeStmt option for the entry line ("SQL_CLOSE" ...), or
// none for an option that is not one.
const char *kivc_free_stmt_option_name(SQLUSMALLINT option);
