// Transfer of bound columns: every bound column of a rowset back in one
// fetch_bound_colswv, bound rows up to the server for SQLSetPos and
// SQLBulkOperations (one typed call per column), the row status array and
// the processed counts. Row-wise bound data is gathered into and scattered
// from the records' internal buffers, so the wire only carries column-wise
// arrays; structured values travel as the wire arrays of wire_arrays.h.
//
// Serves SQLFetch, SQLFetchScroll, SQLExtendedFetch, SQLSetPos,
// SQLBulkOperations, SQLParamData and the block-fetch cache.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "client_handles.h"

// The column count and every column's SQL and default C type in the IRD,
// asked of the server only after a new result set; *highest gets the count
// (-1 when it could not be had).
SQLRETURN fetch_column_descriptions(client_dbc *dbc, client_stmt *stmt, SQLSMALLINT *highest);

// Every bound column (and the bookmark) of the current rowset into the
// application's buffers in one remote call. Only the first `fetched` rows
// (those the driver fetched) are written: the rows past them keep what the
// application had there, as under the driver itself.
SQLRETURN fetch_bound_columns(client_stmt *stmt, client_dbc *dbc, std::size_t fetched = SIZE_MAX);

// Every bound column's rows up to the server's bound buffers (SQLSetPos
// update or add, SQLBulkOperations).
SQLRETURN synch_bound_columns(client_stmt *stmt, client_dbc *dbc);
// The same before SQLSetPos on row `row` (1-based): the arrays sent are the
// whole rowset's, so row n's values sit at index n - 1 on the server, where
// SQLSetPos reads them. A row outside the rowset: HY107.
SQLRETURN synch_bound_columns_specific_row(client_stmt *stmt, client_dbc *dbc, SQLSETPOSIROW row);

// The driver's row statuses of the last fetch into the application's status
// array (the SQLExtendedFetch one after SQLExtendedFetch).
SQLRETURN fetch_row_status_array(client_stmt *stmt, client_dbc *dbc);
// rows row statuses into dest (rows x 2 bytes).
SQLRETURN kivc_fetch_row_statuses(client_stmt *stmt, client_dbc *dbc, std::size_t rows, SQLUSMALLINT *dest);
// The rows-fetched and parameter-sets-processed counts; either out may be null.
SQLRETURN kivc_fetch_rows_processed(client_dbc *dbc, client_stmt *stmt, SQLULEN *rows, SQLULEN *parameter_sets);

// The C type a column transfers as: the ARD record's, with SQL_C_DEFAULT
// the IRD record's default C type, a NUMERIC default travelling as text.
SQLSMALLINT kivc_effective_column_type(const client_stmt *stmt, int column);
