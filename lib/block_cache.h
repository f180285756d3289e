// The block-fetch cache: a statement that fetches one row at a time with
// nothing bound and a forward-only cursor fetches a block of rows at once
// into buffers of its own (one remote fetch, one count, one status fetch
// and one fetch_bound_colswv per block), and serves SQLFetch,
// SQLExtendedFetch and SQLGetData from it. The application sees ordinary
// one-row fetches.
//
// Serves SQLFetch, SQLExtendedFetch, SQLGetData, SQLCloseCursor,
// SQLFreeStmt (SQL_CLOSE), and every call that opens a result set
// (kivc_new_result_set).
//
// The cells. The cache holds, per column, one cell for each row of the
// block: the value's bytes as the server's driver wrote them for the cell's
// C type (text cells for character, DECIMAL and NUMERIC columns), and the
// length or indicator it gave. kivc_block_cell describes one cell for the
// conversions to the application's C types in their own record
// (convert_cells.h), the column's SQLGetData offset included; they read
// nothing else of the cache. A cell is sized so that every value the
// column's description allows fits with room to spare; a value that still
// reaches the cell's capacity is marked truncated, never passed on as if
// whole.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "client_handles.h"
#include "convert_cells.h"

// Kinds of the fetch that decides and serves.
inline constexpr int BLOCK_BY_FETCH = 1;           // SQLFetch: ROW_ARRAY_SIZE
inline constexpr int BLOCK_BY_EXTENDED_FETCH = 2;  // SQLExtendedFetch: ROWSET_SIZE
inline constexpr int BLOCK_NEVER = 3;

// The block size of catalog result sets.
inline constexpr std::int32_t BLOCK_CATALOG_ROWS = 10;

// Cell (row, column) of the current block: row 0 .. rows in block - 1,
// column 1 .. the ARD's COUNT; bytes null for a NULL value, capacity the
// cell's size. 0, or -1 when there is no such cell (no block mode, a row or
// column outside the block).
int kivc_block_cell(const client_stmt *stmt, std::int32_t row, int column, kivc_cell *out);

// The cell of column in the current row for SQLGetData: 07009 for a column
// outside the block, 24000 when no row is current (before the first fetch
// of a block or after its end), HY000 native 5 without a cache buffer.
SQLRETURN kivc_block_getdata_cell(client_stmt *stmt, int column, kivc_cell *out);

// Whether block mode may start (kind BLOCK_BY_*); *possible 0 or 1.
SQLRETURN block_fetch_possible(client_dbc *dbc, client_stmt *stmt, int kind, std::uint32_t *possible);
// Enters block mode: describes the result, sets the array size to the block
// size, binds every column to the cache's buffers. -1 without a diagnostic
// when a column cannot be cached (a LONG or unsized one), or when the
// server's driver adopts a block size outside 1 to the size asked for.
SQLRETURN start_block_fetch_mode(client_dbc *dbc, client_stmt *stmt, int kind);
// Leaves block mode: the cache's bindings and array sizes undone on the
// server; locally block mode ends whatever the server answers (its first
// failure is returned).
SQLRETURN stop_block_fetch_mode(client_stmt *stmt);

// Before a fetch of kind BLOCK_BY_FETCH or BLOCK_BY_EXTENDED_FETCH that is
// not in block mode: decides for or against it (catalog result sets by the
// SQLGetData heuristic). The fetch then goes on as usual, in block mode or not.
void kivc_block_decide(client_stmt *stmt, int kind);

// A fetch in block mode: the next row of the block, SQL_NO_DATA after the
// last block, or the next block fetched remotely. BLOCK_BY_FETCH writes 1
// to the IRD's ROWS_PROCESSED_PTR and the row's status to its
// ARRAY_STATUS_PTR; BLOCK_BY_EXTENDED_FETCH to row_count and row_status.
SQLRETURN kivc_block_fetch(client_stmt *stmt, int kind, SQLUSMALLINT orientation, SQLLEN offset,
                           SQLULEN *row_count, SQLUSMALLINT *row_status);

// A new result set on stmt (metadata 1 for catalog calls, RESULT_PREPARED
// for a statement prepared and not yet executed): leaves block mode,
// refreshes the column count; with SQL_SUCCESS_WITH_INFO copies the
// server's diagnostics first. 0.
int kivc_new_result_set(client_stmt *stmt, int metadata, SQLRETURN produced_by);
// A prepared statement's column count is left to its first use after the
// execution: asked before it, some drivers (psqlODBC) describe the statement
// and then run a parameter array otherwise than its application expects.
inline constexpr int RESULT_PREPARED = 2;

// The cursor was closed: block mode ends (so the application may bind
// again) and no row is current.
SQLRETURN kivc_block_close_cursor(client_stmt *stmt);
