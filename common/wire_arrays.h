// Wire arrays of structured ODBC values.
//
// Dates, times, timestamps, numerics, intervals and GUIDs never cross the wire
// as structures: each array of them is split into parallel arrays of one
// element type (16-bit integers, 32-bit integers or byte blocks), which the
// RPC runtime sends and byte-swaps element by element. The element order of
// each array is a wire format:
//
//   dates       years: int16 x n;  month, day: 2 x int16 x n
//   times       hour, minute, second: 3 x int16 x n
//   numerics    the 19 bytes of each SQL_NUMERIC_STRUCT, one byte block
//   intervals   values: int32, per element year, month for SQL_IS_YEAR,
//               SQL_IS_MONTH and SQL_IS_YEAR_TO_MONTH, else day, hour, minute,
//               second, fraction, packed without gaps (allocated 20n bytes);
//               type (low 16 bits), sign: 2 x int16 x n
//   timestamps  month, day, hour, minute, second: 5 x int16 x n; years: int16 x n;
//               fractions: int32 x n
//   GUIDs       Data1: int32 x n; Data2, Data3: 2 x int16 x n; Data4: 8 bytes x n
//
// Arrays are in host byte order and are read and written byte-wise, so they
// need no alignment. Every routine takes first the statement on whose
// diagnostics it posts (null: nothing is posted) and returns 0 on success, -1
// on failure after setting the statement's return code to -1 and posting one
// record with the component "Quillmar ODBC (Common)".
//
// Pack: source elements lie `stride` bytes apart (0: the structure's natural
// size). An output array passed in as null is allocated zero-filled at its full
// size and belongs to the caller, also when the routine fails; one passed in
// non-null must be large enough and is used as it is.
//
// Unpack: every input array comes with its byte length, as received; an array
// too short for the count (or, for intervals, for the interval types it
// carries) fails before anything is written. The destination receives `count`
// structures densely at their natural size.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "stmt.h"

static_assert(sizeof(SQL_DATE_STRUCT) == 6, "wire dates assume a 6-byte date");
static_assert(sizeof(SQL_TIME_STRUCT) == 6, "wire times assume a 6-byte time");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "wire timestamps assume a 16-byte timestamp");
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "wire numerics are 19-byte blocks");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "wire intervals assume a 28-byte interval");
static_assert(sizeof(SQLGUID) == 16, "wire GUIDs assume a 16-byte GUID");
static_assert(sizeof(SQLGUID::Data1) == 4 && sizeof(SQLGUID::Data2) == 2, "GUID field widths");

// Sizes of one element's share of each wire array, in bytes.
inline constexpr std::int32_t WIRE_DATE_YEARS = 2, WIRE_DATE_MONTH_DAY = 4;
inline constexpr std::int32_t WIRE_TIME_PARTS = 6;
inline constexpr std::int32_t WIRE_NUMERIC = 19;
inline constexpr std::int32_t WIRE_INTERVAL_VALUES_MAX = 20, WIRE_INTERVAL_TYPE_SIGN = 4;
inline constexpr std::int32_t WIRE_TS_PARTS = 10, WIRE_TS_YEARS = 2, WIRE_TS_FRACTIONS = 4;
inline constexpr std::int32_t WIRE_GUID_DATA1 = 4, WIRE_GUID_DATA23 = 4, WIRE_GUID_DATA4 = 8;

// Returned by pack_intervals, before anything is posted or allocated, when an
// element's interval type lies outside 1 to 13.
inline constexpr int WIRE_BAD_INTERVAL_TYPE = -2;

// Sizes are written only for arrays the routine allocates.
int pack_dates(stmt_record *owner, const void *source, std::int32_t count, void **years, std::int32_t *years_size,
               void **month_day, std::int32_t *month_day_size, SQLULEN stride);
int unpack_dates(stmt_record *owner, void *dest, std::int32_t count, const void *years, std::int32_t years_len,
                 const void *month_day, std::int32_t month_day_len);

int pack_times(stmt_record *owner, const void *source, std::int32_t count, void **parts, std::int32_t *parts_size,
               SQLULEN stride);
int unpack_times(stmt_record *owner, void *dest, std::int32_t count, const void *parts, std::int32_t parts_len);

int pack_numerics(stmt_record *owner, const void *source, std::int32_t count, void **bytes, std::int32_t *bytes_size,
                  SQLULEN stride);
int unpack_numerics(stmt_record *owner, void *dest, std::int32_t count, const void *bytes, std::int32_t bytes_len);

// Also returns WIRE_BAD_INTERVAL_TYPE (see above).
int pack_intervals(stmt_record *owner, const void *source, std::int32_t count, void **values, std::int32_t *values_size,
                   void **type_sign, std::int32_t *type_sign_size, SQLULEN stride);
// Fails, before writing, on an interval type outside 1 to 13.
int unpack_intervals(stmt_record *owner, void *dest, std::int32_t count, const void *type_sign,
                     std::int32_t type_sign_len, const void *values, std::int32_t values_len);

// Always writes all three sizes.
int pack_timestamps(stmt_record *owner, const void *source, std::int32_t count, void **parts, std::int32_t *parts_size,
                    void **years, std::int32_t *years_size, void **fractions, std::int32_t *fractions_size,
                    SQLULEN stride);
int unpack_timestamps(stmt_record *owner, void *dest, std::int32_t count, const void *years, std::int32_t years_len,
                      const void *parts, std::int32_t parts_len, const void *fractions, std::int32_t fractions_len);

// Always writes all three sizes.
int pack_guids(stmt_record *owner, const void *source, std::int32_t count, void **data1, std::int32_t *data1_size,
               void **data23, std::int32_t *data23_size, void **data4, std::int32_t *data4_size, SQLULEN stride);
int unpack_guids(stmt_record *owner, void *dest, std::int32_t count, const void *data1, std::int32_t data1_len,
                 const void *data23, std::int32_t data23_len, const void *data4, std::int32_t data4_len);
