// The description of a result set and the calls that open the next one.
//
// Serves SQLNumResultCols, SQLRowCount, SQLDescribeCol, SQLColAttribute
// and SQLColAttributes, SQLDescribeParam, SQLMoreResults and SQLGetTypeInfo.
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
// SQLColAttributes: the ODBC 2 identifiers mapped, SQL_COLUMN_TYPE answered
// in ODBC 2 type codes.
SQLRETURN kiv_SQLColAttributes(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                               SQLSMALLINT buffer_length, SQLSMALLINT *text_length, SQLLEN *number);
// The cached description of a parameter when there is one, else the server's.
SQLRETURN kiv_SQLDescribeParam(client_stmt *stmt, SQLUSMALLINT number, SQLSMALLINT *data_type, SQLULEN *size,
                               SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable);
SQLRETURN kiv_SQLMoreResults(client_stmt *stmt);
SQLRETURN kiv_SQLGetTypeInfo(client_stmt *stmt, SQLSMALLINT data_type);
