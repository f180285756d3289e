// Binding columns and parameters: the application's buffers recorded in the
// statement's ARD, APD and IPD, and the server told only what its mirror
// buffers need (numbers, types, sizes, whether a pointer is set). A rebind of
// the same type and size to new addresses makes no remote call.
//
// Serves SQLBindCol and SQLBindParameter; the block-fetch cache binds its own
// buffers through kiv_SQLBindCol with `internal` set.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a checked statement of a linked connection. internal 1 lets the block
// cache bind while block mode is active.
SQLRETURN kiv_SQLBindCol(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN *length_or_indicator, int internal);

SQLRETURN kiv_SQLBindParameter(client_stmt *stmt, SQLUSMALLINT parameter, SQLSMALLINT io_type, SQLSMALLINT c_type,
                               SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits, SQLPOINTER value,
                               SQLLEN buffer_length, SQLLEN *length_or_indicator);
