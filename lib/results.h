// The description of a result set and the calls that open the next one.
//
// Serves SQLNumResultCols, SQLRowCount, SQLDescribeCol, SQLColAttribute
// (and SQLColAttributes through it), SQLMoreResults and SQLGetTypeInfo.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// Each takes a statement that has passed its frame.
SQLRETURN kiv_SQLNumResultCols(client_stmt *stmt, SQLSMALLINT *count);
SQLRETURN kiv_SQLRowCount(client_stmt *stmt, SQLLEN *count);
SQLRETURN kiv_SQLDescribeCol(client_stmt *stmt, SQLUSMALLINT column, SQLCHAR *name, SQLSMALLINT buffer_length,
                             SQLSMALLINT *name_length, SQLSMALLINT *data_type, SQLULEN *column_size,
                             SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable);
SQLRETURN kiv_SQLColAttribute(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                              SQLSMALLINT buffer_length, SQLSMALLINT *text_length, SQLLEN *number);
SQLRETURN kiv_SQLMoreResults(client_stmt *stmt);
SQLRETURN kiv_SQLGetTypeInfo(client_stmt *stmt, SQLSMALLINT data_type);
