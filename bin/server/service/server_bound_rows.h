// What the block transfers of bound columns and parameters share: the rows
// of a transfer, the records they may touch, the bounds of every copy, and
// the checks that keep the driver inside the server's buffers.
//
// A record's buffers hold rows_sized_for rows: length and indicator arrays
// one SQLLEN per row, the data buffer bytes_allocated bytes. Every copy in
// or out is bounded by both and by the client's block or item, whatever
// the client says its array size is.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "rpc_call.h"
#include "service/server_handles.h"

// Native numbers of the transfer records (texts at the handlers).
inline constexpr long KIVS_NATIVE_COLUMN_NOT_BOUND = 11;
inline constexpr long KIVS_NATIVE_NO_BOUND_BUFFERS = 12;
inline constexpr long KIVS_NATIVE_NO_STATUS_ARRAY = 13;
inline constexpr long KIVS_NATIVE_BAD_INTERVAL_TYPE = 14;
inline constexpr long KIVS_NATIVE_PARAMETER_NOT_BOUND = 15;
inline constexpr long KIVS_NATIVE_UNEXPECTED_SQL_TYPE = 8;
inline constexpr long KIVS_NATIVE_SIZE_MISMATCH = 19;
inline constexpr long KIVS_NATIVE_STATUS_SIZE = 24;
inline constexpr long KIVS_NATIVE_OPERATION_SIZE = 25;
inline constexpr long KIVS_NATIVE_PARAMETER_BUFFER = 35;
inline constexpr long KIVS_NATIVE_BUFFER_OVERRUN = 36;
inline constexpr long KIVS_NATIVE_UNUSED_ITEMS = 39;
inline constexpr long KIVS_NATIVE_DESC_COUNTS = 40;

inline server_desc *kivs_desc(void *slot)
{
    return static_cast<server_desc *>(slot);
}

// The rows of the current rowset, which bound-column transfers and the
// positioned and bulk operations work on: SQL_ROWSET_SIZE after
// SQLExtendedFetch (last fetch call 2), else the row array size.
inline SQLULEN kivs_rowset_rows(const server_stmt *stmt)
{
    const server_desc *ard = static_cast<const server_desc *>(stmt->ard);
    return stmt->last_fetch_call == 2 ? ard->rowset_size : ard->array_size;
}

// Rows a transfer moves: a size of 0 moves one row.
inline SQLULEN kivs_rows(SQLULEN size)
{
    return size ? size : 1;
}

// The local bytes of a length or indicator array of `size` rows (one row
// for 0 and 1), as the runtime hands them over.
inline std::int64_t kivs_length_bytes(SQLULEN size)
{
    return static_cast<std::int64_t>(kivs_rows(size)) * static_cast<std::int64_t>(sizeof(SQLLEN));
}

// Record `number` of desc when it is in use (0 .. count) and allocated, else null.
server_desc_record *kivs_bound_record(server_desc *desc, long number);

// True when the record's data buffer holds `rows` elements of `element` bytes.
bool kivs_record_holds(const server_desc_record &r, SQLULEN rows, std::size_t element);

// One HY000 record of the server's own on the statement, its text formatted;
// SQL_ERROR.
SQLRETURN kivs_post_general(server_stmt *stmt, long native, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// True for the kinds of a variant-array item that carry lengths or indicators.
inline bool kivs_is_length_item(const RpcWvItem &item)
{
    return item.type == static_cast<std::int32_t>(RPC_ARG_SQLLEN_ARRAY) ||
           item.type == static_cast<std::int32_t>(RPC_ARG_SQLULEN_ARRAY);
}

// An item that the client gave room or values.
inline bool kivs_item_given(const RpcWvItem &item)
{
    return item.data != nullptr && item.length > 0;
}

// Copies the record's octet-length and indicator arrays out, each into its
// output when the output exists (data not null, length above 0): the
// output's length (local bytes) must be that of `size` rows, else HY000
// native 19 naming `what` ("Column" or "Parameter") and `number`, and
// `name`; an array the record lacks sets its output's length to 0. Outputs
// may be null.
SQLRETURN kivs_copy_out_lengths(server_stmt *stmt, const server_desc_record &r, const char *what, long number,
                                SQLULEN size, void *octets, std::int32_t *octets_length, void *indicators,
                                std::int32_t *indicators_length, const char *name);

// The bytes of a terminator of a C type's text: 2 for SQL_C_WCHAR, else 1.
inline std::size_t kivs_terminator_bytes(SQLSMALLINT c_type)
{
    return c_type == SQL_C_WCHAR ? 2 : 1;
}

// The bytes of a text before its terminator, within `room` bytes (room
// itself when there is none): one NUL byte ends SQL_C_CHAR text, a NUL pair
// on a pair boundary SQL_C_WCHAR text.
std::size_t kivs_text_bytes(const void *data, std::size_t room, SQLSMALLINT c_type);

// True for the C types whose rows the driver reads by their length value.
inline bool kivs_is_byte_type(SQLSMALLINT c_type)
{
    return c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
}

// After the client's lengths came in: every one of `size` rows of a
// byte-type record must make the driver read inside the row (a length from
// 0 to the row's bytes, SQL_NTS with a terminator inside the row) or
// nothing (SQL_NULL_DATA, SQL_DATA_AT_EXEC, SQL_DEFAULT_PARAM, data at
// execution lengths, and SQL_COLUMN_IGNORE for columns). A row is the whole
// buffer for one row, else the octet length, the driver's stride. Anything
// else is HY090 "Invalid string or buffer length", and the row is made
// SQL_NULL_DATA so that a later execution reads nothing of it.
SQLRETURN kivs_check_byte_rows(server_stmt *stmt, server_desc_record &r, SQLSMALLINT c_type, SQLULEN size,
                               bool column);

// Before interval rows are packed: each row's interval type is the bound C
// type's (C type - 100), and a row the driver gave SQL_NULL_DATA has its
// values zeroed (the driver leaves such a row as it was).
void kivs_settle_interval_rows(server_desc_record &r, SQLSMALLINT c_type, SQLULEN rows);
