// The server's descriptions of a prepared statement's parameters, kept in
// the statement so that SQLDescribeParam answers without a remote call.
//
// Serves SQLPrepare and SQLExecDirect (filling) and SQLDescribeParam
// (answering); SQLFreeHandle and SQLFreeStmt free the list.
#pragma once

#include <sql.h>

#include <cstdint>

#include "client_handles.h"

// Without SQLNumParams in the server's driver, parameters are described
// until the first one the driver refuses, up to this number.
inline constexpr std::int16_t PARAMS_ASSUMED = 9999;

// Whether the server's driver has SQLNumParams, asked of the server once per
// connection (client_dbc::param_count_support).
bool kivc_driver_has_num_params(client_dbc *dbc);

// Describes every parameter of the prepared statement on the server into its
// list. Whether the server's driver has SQLNumParams is asked once per
// connection. With it, a failed count or description is returned; without
// it, the first refused description ends the pass with SQL_SUCCESS. SQL_ERROR
// when an entry cannot be allocated (the caller posts HY001).
SQLRETURN cache_param_descriptions(client_stmt *stmt);

// The cached description of parameter number: 0, or -1 when there is none.
// Null outputs are skipped.
int retrieve_param_description(const client_stmt *stmt, int number, SQLSMALLINT *sql_type, SQLULEN *column_size,
                               SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable);

// Frees the statement's list (client_param_description nodes); it is empty
// afterwards.
void kivc_free_param_descriptions(client_stmt *stmt);
