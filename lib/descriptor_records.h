// The record arrays of client descriptors: growth to a record number, the
// release of records (trimming unbound ones, all of them, or those above a
// number), and which of a statement's four descriptors a handle is.
//
// Serves SQLBindCol, SQLBindParameter, SQLSetDescField, SQLSetDescRec,
// SQLGetDescField, SQLSetStmtAttr, SQLFreeStmt, SQLFreeHandle and the block
// fetch and column descriptions.
#pragma once

#include <sql.h>

#include <cstdint>

#include "client_handles.h"

// A record number is an int16 of ODBC's: no descriptor grows to this many.
inline constexpr int DESC_RECORDS_LIMIT = 32767;

// Release modes of kivc_release_desc_recs.
inline constexpr int DESC_RELEASE_TRIM = 0;   // unbound records from the top, record 0 kept
inline constexpr int DESC_RELEASE_ALL = 1;    // every record, and the array
inline constexpr int DESC_RELEASE_ABOVE = 2;  // every record above n

// Record n of desc, growing the array to n + 1 records when it is shorter
// (new records zeroed and tagged "DESR"). Null for a handle that is not a
// valid descriptor, a negative n, n of DESC_RECORDS_LIMIT or more, or when
// memory runs out (the old array then stays). The array may move: take
// record addresses only after growing.
client_desc_record *kivc_expand_desc_recs(client_desc *desc, int n);

// Releases records from the highest allocated one downwards; a released
// record's texts and internal buffers are freed and it reads as a new
// record again, so no application address outlives its binding.
//   DESC_RELEASE_TRIM: records 1 and up, stopping at the first with a
//     DATA_PTR, OCTET_LENGTH_PTR or INDICATOR_PTR; COUNT becomes the record
//     where it stopped (0 at the bottom);
//   DESC_RELEASE_ALL: every record, then the array; COUNT and the allocated
//     count become 0;
//   DESC_RELEASE_ABOVE: every record above n (a negative n counts as 0);
//     COUNT becomes n.
// The array keeps its allocation in the other modes. Null desc: nothing.
void kivc_release_desc_recs(client_desc *desc, int n, int mode);

// Which current descriptor of a statement of its connection desc is:
// *type 0 APD, 1 ARD, 2 IPD, 3 IRD, and 1; 0 when it is none of them; -1
// when desc or its connection is not valid.
int get_descriptor_type(client_desc *desc, int *type);

// Type modes of kivc_set_concise_type.
inline constexpr unsigned long DESC_TYPE_C = 1;    // application descriptors: C types
inline constexpr unsigned long DESC_TYPE_SQL = 2;  // implementation descriptors: SQL types

// The type fields of record r from a concise type, as ODBC keeps them
// together: CONCISE_TYPE the type; TYPE the type, or SQL_DATETIME or
// SQL_INTERVAL with DATETIME_INTERVAL_CODE the subcode for a datetime or
// interval type; the code 0 for any other type.
void kivc_set_concise_type(client_desc_record *r, SQLSMALLINT type, unsigned long mode);

// The concise type that TYPE and DATETIME_INTERVAL_CODE make: the type
// itself, except that SQL_DATETIME and SQL_INTERVAL with a subcode name the
// datetime or interval type of that code (a code out of range leaves the
// verbose type).
SQLSMALLINT kivc_concise_from_verbose(SQLSMALLINT type, SQLSMALLINT code);
