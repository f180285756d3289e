// Result sets and the serving process's own descriptor buffers.
//
// The client never sends an address: for every data, length, indicator,
// status and rows-processed pointer it says only whether one is set, and the
// serving process hands the driver buffers of its own, kept in the
// descriptor's records and sized by the rowset or parameter-set size. Record
// 0 is the bookmark record. Octet-length and indicator arrays hold one SQLLEN
// per row, status arrays one SQLUSMALLINT per row, the rows-processed buffer
// one SQLULEN. Buffers grow and never shrink; every buffer of a record holds
// the record's rows_sized_for rows.
//
// The descriptor handlers themselves (s_sql_set_desc_rec ...) are declared by
// the generated rpc_server_calls.h.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

#include "service/server_handles.h"

// The largest single buffer that a descriptor record is given; a larger
// request is answered as a memory allocation error.
inline constexpr std::size_t KIVS_MAX_DESC_BUFFER = 256u * 1024u * 1024u;

// Describes the statement's new result set once into its IRD (column count,
// then per column name, SQL type, size, decimal digits, nullability and the
// default C type). With rc SQL_SUCCESS_WITH_INFO the driver's diagnostics of
// the statement are first copied into the statement's own list. A result set
// already described (STMT_SERVER_DESCRIBED) is not asked again. Returns 0, or
// the driver's failing code, or -1 (memory, a type without a C type).
SQLRETURN kivs_new_result_set(server_stmt *stmt, SQLRETURN rc);

// The address of record n, growing the array (zero-filled, tagged "DESR")
// when fewer than n + 1 records exist; null for a negative n, an n past the
// int16 range of record numbers, or no memory (nothing changed then). The
// count is not changed.
server_desc_record *kivs_expand_desc_recs(server_desc *desc, int n);

// Modes of kivs_release_desc_recs.
inline constexpr int DESC_RELEASE_TRIM = 0;   // lower the count past trailing unbuffered records
inline constexpr int DESC_RELEASE_ALL = 1;    // free every buffer and the record array
inline constexpr int DESC_RELEASE_ABOVE = 2;  // free the buffers of the records above n

void kivs_release_desc_recs(server_desc *desc, int n, int mode);

// Grows every buffered record of desc to rows rows and hands the new buffers
// to the driver: with a statement by binding again (SQLBindCol for its
// current ARD, SQLBindParameter for its current APD), without one by the
// descriptor's pointer fields. Records already sized for rows stay. Returns
// 0, -1 with a diagnostic posted, or the driver's failing code.
SQLRETURN resize_buffers(server_stmt *stmt, server_desc *desc, SQLULEN rows);

// Grows the descriptor's status array to rows entries and hands it to the
// driver (with a statement by SQLSetStmtAttr of attribute, else by
// SQL_DESC_ARRAY_STATUS_PTR). With NoStatusArrayResize an array that already
// holds rows entries stays.
SQLRETURN resize_status_array(SQLULEN rows, server_stmt *stmt, SQLINTEGER attribute, server_desc *desc);
// Row status (IRD, SQL_ATTR_ROW_STATUS_PTR) and row operation (ARD,
// SQL_ATTR_ROW_OPERATION_PTR) arrays, each only when it exists.
SQLRETURN resize_row_status_array(SQLULEN rows, server_stmt *stmt, server_desc *ard, server_desc *ird);
// Parameter status (IPD) and parameter operation (APD) arrays, likewise.
SQLRETURN resize_parameter_status_array(SQLULEN rows, server_stmt *stmt, server_desc *apd, server_desc *ipd);

// ---- shared with the bind and statement handlers -------------------------------

// rows * element bytes within KIVS_MAX_DESC_BUFFER; 0 when it does not fit
// (or for no rows or an element below 1 byte).
std::size_t buffer_bytes(SQLULEN rows, SQLLEN element);

// The bytes to allocate for a data buffer handed to the driver, rows
// elements of c_type: buffer_bytes, except that a fixed-size element below
// 8 bytes gets 8 bytes a row. SQLite's driver writes a REAL rowset as
// doubles whatever the C type: its values are then its own, but the serving
// process's heap stays whole. The record's bytes_allocated stays
// buffer_bytes, so every copy keeps its bounds.
std::size_t kivs_data_buffer_bytes(SQLULEN rows, SQLLEN element, SQLSMALLINT c_type);
// Frees a record's data, octet-length and indicator buffers (the last two
// may be one) and zeroes its pointers, bytes allocated and rows sized for.
// The driver must no longer hold them.
void free_record_buffers(server_desc_record &r);
// Makes the driver let go of record rec's buffers (a column of the
// statement's ARD by SQLBindCol, else through the descriptor; a driver
// without descriptor calls has every parameter reset, and the APD's buffers
// are freed). The record's own buffers are the caller's to free.
void kivs_unbind_record(server_stmt *stmt, server_desc *desc, int rec);
