// Conversion of one cached cell to the C type an application asks for.
//
// The block-fetch cache holds each column's value in the column's default C
// type; SQLGetData in block mode describes the current row's cell with
// set_value and converts it with kivc_extract_data. Nothing here knows how
// the cache stores rows: a cell is its bytes, the row's length-or-indicator,
// the cell's size and the cache's truncation mark, and the column's
// SQLGetData offset.
//
// Serves SQLGetData (block mode).
//
// Piecewise retrieval: for a character or binary target the offset counts
// what earlier calls returned, in bytes of a text or binary cell taken as
// itself, else in characters of the text (a binary cell's hexadecimal digits
// included) or bytes of the value's own form. Every call returns the next
// piece and sets the record's offset past it; once a value has been returned
// completely, the next call gives SQL_NO_DATA. The caller keeps the offset:
// it passes the column's SQLGetData offset in the cell and stores
// kivc_value::offset back after the call. Fixed-size targets ignore it.
//
// Lengths: only SQL_NULL_DATA (-1) is NULL. SQL_NO_TOTAL (-4) is a value whose
// length is found within the cell (up to its terminator for text) and whose
// full length is unknown. A text cell holds at most capacity - 1 characters,
// a binary cell capacity bytes; a length beyond that, SQL_NO_TOTAL, or the
// cache's mark says the cell was cut: character and binary targets then give
// 01004 with the full length (SQL_NO_TOTAL when unknown), and no read leaves
// the cell.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client_handles.h"

// HY000: a cached cell that cannot hold its C type's value (smaller than the
// type, or an interval whose type is not one of its kind's).
inline constexpr long KIVC_NATIVE_BAD_CELL = 260;

// Value kinds by the cell's C type (map_ctype2valuetype).
enum kivc_kind : std::int32_t {
    KIVC_KIND_NONE = 0,  // no conversion: every target gives 07006
    KIVC_KIND_INTEGER = 1,
    KIVC_KIND_REAL = 2,
    KIVC_KIND_TEXT = 3,
    KIVC_KIND_BIT = 4,
    KIVC_KIND_BINARY = 5,
    KIVC_KIND_DATE = 7,
    KIVC_KIND_TIME = 8,
    KIVC_KIND_TIMESTAMP = 9,
    KIVC_KIND_NUMERIC = 10,
    KIVC_KIND_BIGINT = 12,
    KIVC_KIND_YEAR_MONTH = 13,
    KIVC_KIND_DAY_TIME = 14,
    KIVC_KIND_GUID = 15,
    KIVC_KIND_INVALID = 16,  // the cell cannot hold its type's value: HY000
};

// The kind of a cell of C type c_type; KIVC_KIND_NONE for a type without one.
kivc_kind map_ctype2valuetype(SQLSMALLINT c_type);

// One cell of the cache, as the cache describes it.
struct kivc_cell {
    SQLSMALLINT c_type;  // the cache's C type of the column (its default C type)
    const void *bytes;   // the cell's first byte in the current row
    SQLLEN length;       // the row's length-or-indicator
    SQLLEN capacity;     // the cell's size in bytes (the column's element size)
    bool truncated;      // the cache marked the value as cut at its capacity
    SQLLEN offset;       // the column's SQLGetData offset
};

// The value of one cell, filled by set_value and read by the conversion.
struct kivc_value {
    kivc_kind kind;
    SQLSMALLINT c_type;  // the cell's C type (a FLOAT cell's text is a float's)
    std::int32_t column_size;
    SQLLEN length;    // as the cache gave it
    SQLLEN offset;    // in: the column's SQLGetData offset; out: past what this call returned
    SQLLEN capacity;  // text and binary cells
    bool truncated;
    bool is_null;  // the length was SQL_NULL_DATA
    std::int32_t precision, scale;
    const unsigned char *bytes;  // text and binary cells: the cell itself
    union {
        double real;          // REAL, widened from a FLOAT cell
        std::int32_t integer;  // INTEGER, sign-extended; BIT 0 or 1
        std::int64_t bigint;
        SQL_DATE_STRUCT date;
        SQL_TIME_STRUCT time;
        SQL_TIMESTAMP_STRUCT timestamp;
        SQL_NUMERIC_STRUCT numeric;
        SQL_INTERVAL_STRUCT interval;
        SQLGUID guid;
    } value;
};

// Describes the cell in *value: its kind, and for fixed-size kinds a copy of
// its value (read only when the cell's capacity holds the C type; else the
// kind is KIVC_KIND_INVALID). column_size, precision and scale are the
// column's (the IRD record's). A cell of no kind, or a NULL one, reads no
// byte.
void set_value(kivc_value *value, const kivc_cell &cell, std::int32_t column_size, SQLSMALLINT precision,
               SQLSMALLINT scale);

// Converts *value to c_type into target (BufferLength bytes for character,
// binary and SQL_C_DEFAULT targets; none: nothing copied), with the ODBC
// conversion diagnostics posted on stmt (01004, 01S07, 07006, 07009, 22002,
// 22003, 22008, 22015, 22018). column is checked against the ARD's COUNT;
// SQL_C_DEFAULT takes the ARD record's type, SQL_C_NUMERIC its precision
// and scale when it has them (else the column's). dt_code is the datetime
// code that comes with SQL_C_DEFAULT (not used otherwise). A NULL cell
// stores SQL_NULL_DATA in *indicator (22002 without one); any other value
// its length in *length (either may be null, and they may be the same).
// first_call 1 starts the value again from offset 0. SQL_C_WCHAR is
// served as SQL_C_CHAR. Errors record SQL_ERROR on the statement; warnings
// return SQL_SUCCESS_WITH_INFO.
SQLRETURN kivc_extract_data(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT dt_code,
                            SQLPOINTER target, SQLLEN buffer_length, SQLLEN *indicator, SQLLEN *length, int first_call,
                            kivc_value *value);
