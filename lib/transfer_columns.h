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
// application's buffers in one remote call. Only the rows from `first` up to
// `fetched` (those the driver wrote: fetched, or refreshed) are written: the
// others keep what the application had there, as under the driver itself.
SQLRETURN fetch_bound_columns(client_stmt *stmt, client_dbc *dbc, std::size_t fetched = SIZE_MAX,
                              std::size_t first = 0);

// Which bound columns an operation reads from the application's rows: the
// data columns (SQLSetPos updates and adds, SQLBulkOperations adds: the
// driver writes the bookmark), the bookmark alone (deletes and fetches by
// bookmark) or both (updates by bookmark).
enum class kivc_upload { data, bookmark, all };

// The bound columns `which` names up to the server's bound buffers, every
// row of the rowset (ROWSET_SIZE rows after SQLExtendedFetch, else
// ARRAY_SIZE). The operation reads the rows whose code in `operations` (null:
// every row) is SQL_ROW_PROCEED; in the others a text or binary length the
// server would refuse goes as SQL_COLUMN_IGNORE, so that a row the driver
// leaves alone cannot fail the call.
SQLRETURN synch_bound_columns(client_stmt *stmt, client_dbc *dbc, kivc_upload which,
                              const SQLUSMALLINT *operations = nullptr);
// The same before SQLSetPos on row `row` (1-based), the one row it reads:
// the arrays sent are the whole rowset's, so row n's values sit at index
// n - 1 on the server, where SQLSetPos reads them. A row outside the
// rowset: HY107.
SQLRETURN synch_bound_columns_specific_row(client_stmt *stmt, client_dbc *dbc, kivc_upload which,
                                          SQLSETPOSIROW row);

// The driver's row statuses of the last fetch into the application's status
// array (the SQLExtendedFetch one after SQLExtendedFetch).
SQLRETURN fetch_row_status_array(client_stmt *stmt, client_dbc *dbc);
// rows row statuses into dest (rows x 2 bytes).
SQLRETURN kivc_fetch_row_statuses(client_stmt *stmt, client_dbc *dbc, std::size_t rows, SQLUSMALLINT *dest);
// The rows-fetched and parameter-sets-processed counts; either out may be null.
SQLRETURN kivc_fetch_rows_processed(client_dbc *dbc, client_stmt *stmt, SQLULEN *rows, SQLULEN *parameter_sets);

// The step of a column-wise bookmark array (column 0) in the serving
// process's buffer, by the lengths of rows first up to end: SQL_C_BOOKMARK
// is 8 bytes wide here, but both drivers behind the bridge write 4-byte
// bookmarks into it, say so in the length and step through a column-wise
// array by those 4 bytes, and read one back so; every other bookmark steps
// by its element.
inline constexpr SQLLEN KIVC_NARROW_BOOKMARK_BYTES = 4;
std::size_t kivc_bookmark_step(SQLSMALLINT type, std::size_t element, const SQLLEN *lengths, std::size_t first,
                               std::size_t end);

// The C type a column transfers as: the ARD record's, with SQL_C_DEFAULT
// the IRD record's default C type, a NUMERIC default travelling as text.
SQLSMALLINT kivc_effective_column_type(const client_stmt *stmt, int column);
