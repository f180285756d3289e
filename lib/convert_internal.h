// What the converters of cached cells share: the target types, one
// conversion in progress, the diagnostics, the bounded views of a cell and
// the converters themselves, by the area of their target (convert_text,
// convert_numbers, convert_datetime, convert_intervals). The table that picks
// a converter for a (cell kind, target) pair is in convert_cells.cpp.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert_cells.h"

namespace kivc_convert {

enum class family { text, binary, integer, real, bit, numeric, date, time, timestamp, interval, guid };

struct target_type {
    SQLSMALLINT c_type;
    family kind;
    int size;          // bytes of a fixed-size target
    __int128 min, max;  // integer targets' range
};

// One conversion: the cell, the target and where the diagnostics go.
struct conversion {
    client_stmt *stmt;
    kivc_value *value;
    const target_type *target;  // the target type's entry
    SQLSMALLINT c_type;  // as requested (the interval type of interval targets)
    SQLPOINTER buffer;   // may be null
    SQLLEN buffer_length;
    SQLLEN *length;      // may be null
    SQLSMALLINT precision, scale;  // of numeric targets
};

using converter = SQLRETURN (*)(conversion &);

// Diagnostic texts.
inline constexpr char TRUNCATED[] = "String data, right truncated";
inline constexpr char FRACTION[] = "Fractional truncation";
inline constexpr char RESTRICTED[] = "restricted data type attribute violation";
inline constexpr char OUT_OF_RANGE[] = "Numeric value out of range";
inline constexpr char NOT_DATETIME[] = "Data value is not a valid datetime";
inline constexpr char FIELD_OVERFLOW[] = "Interval field overflow";
inline constexpr char INVALID_CHARACTER[] = "Invalid character value for cast specification";

// Posts an error on the statement, records SQL_ERROR and returns it.
SQLRETURN conversion_error(conversion &cv, const char *sqlstate, const char *text);
// Posts a warning and returns SQL_SUCCESS_WITH_INFO.
SQLRETURN conversion_warning(conversion &cv, const char *sqlstate, const char *text);
// Writes a fixed-size result (the target may be null) and its size.
SQLRETURN put_fixed(conversion &cv, const void *bytes, int size);

// The characters of a text cell: up to its length, never past capacity - 1
// (SQL_NO_TOTAL and other negative lengths: up to the first NUL within that).
std::string_view cell_text(const kivc_value &v);
// The bytes of a binary cell: up to its length, never past capacity.
std::string_view cell_binary(const kivc_value &v);
// The value's full length when `available` bytes of it are in the cell:
// the cache's length when it is larger, else `available`; SQL_NO_TOTAL for a
// cut value whose length the cache does not know.
SQLLEN cell_full_length(const kivc_value &v, std::size_t available);
// Whether the value is longer than the `available` bytes in the cell.
bool cell_cut(const kivc_value &v, std::size_t available);
// A text with its blanks at both ends removed.
std::string_view trim_blanks(std::string_view text);

// A single-field interval's one field, signed, and whether it carries a
// fraction of a second; false for a multi-field interval.
bool interval_single_field(const SQL_INTERVAL_STRUCT &interval, std::int64_t &field, bool &fraction);

// Character and binary targets (convert_text.cpp).
SQLRETURN text_from_text(conversion &cv);
SQLRETURN text_from_binary(conversion &cv);
SQLRETURN text_from_value(conversion &cv);
SQLRETURN binary_from_cell(conversion &cv);
SQLRETURN binary_from_value(conversion &cv);

// Number targets (convert_numbers.cpp).
SQLRETURN to_integer(conversion &cv);
SQLRETURN integer_from_interval(conversion &cv);
SQLRETURN to_real(conversion &cv);
SQLRETURN to_bit(conversion &cv);
SQLRETURN to_numeric(conversion &cv);
SQLRETURN numeric_from_interval(conversion &cv);

// Date, time, timestamp and GUID targets (convert_datetime.cpp).
SQLRETURN to_date(conversion &cv);
SQLRETURN to_time(conversion &cv);
SQLRETURN to_timestamp(conversion &cv);
SQLRETURN guid_from_guid(conversion &cv);
SQLRETURN guid_from_text(conversion &cv);

// Interval targets (convert_intervals.cpp).
SQLRETURN interval_from_integer(conversion &cv);
SQLRETURN interval_from_text(conversion &cv);
SQLRETURN interval_from_interval(conversion &cv);

}  // namespace kivc_convert

// A single-field interval of C type c_type (SQL_C_INTERVAL_YEAR ..
// SQL_C_INTERVAL_SECOND) holding value: its magnitude in the one field and
// the sign. -1 (nothing written) for another type or a magnitude beyond 32 bits.
int integer_to_interval(std::int64_t value, SQL_INTERVAL_STRUCT *out, SQLSMALLINT c_type);
