// The ODBC type rules that both halves apply to SQL and C type codes.
//
// Every type argument is taken as a signed 16-bit code. None of these routines
// posts a diagnostic: an unrecognised code is reported by the result and the
// caller chooses the SQLSTATE.
#pragma once

#include <sql.h>
#include <sqlext.h>

// A parameter status the driver did not write. The server marks its
// status array with it before each execution; the client copies only the
// other values into the application's array, which keeps what it had where
// the driver wrote nothing (SQLite's writes no statuses at all).
inline constexpr SQLUSMALLINT PARAM_STATUS_UNWRITTEN = 0xFFFF;

// get_type_len flags: bit 0 says that `length` is meaningful (a bound buffer length).
inline constexpr unsigned long TYPE_LEN_GIVEN = 0x1;

// Octet length of a C buffer of `c_type`, or -1 for an unknown code or for
// SQL_C_DEFAULT without a given length. Character types add one byte for the
// terminator (a length of 2147483647 or more is kept as it is); character and
// binary types are 0 unless a positive length is given.
SQLLEN get_type_len(SQLSMALLINT c_type, SQLLEN length, unsigned long flags);

// Writes the default C type of `sql_type` to *c_type and returns 0, or returns
// -1 (writing a log line whatever the mask) for SQL_UNKNOWN_TYPE and unknown
// codes. ODBC 2 interval codes map to the ODBC 3 interval C types.
int sqltype2ctype(SQLSMALLINT sql_type, SQLSMALLINT *c_type);

// 0 when the code is a C type (resp. SQL type) this system accepts, else -1.
// SQL_C_GUID is not an accepted C type.
int valid_c_type(SQLSMALLINT c_type);
int valid_sql_type(SQLSMALLINT sql_type);

// 1 for the datetime codes 9, 10, 11, 91, 92, 93; else 0.
int is_c_dt_type(SQLSMALLINT type);
int is_sql_dt_type(SQLSMALLINT type);
// 1 for the interval codes 101 to 113; the SQL test also takes the ODBC 2
// interval codes -80 to -92.
int is_c_interval_type(SQLSMALLINT type);
int is_sql_interval_type(SQLSMALLINT type);
// 1 for NUMERIC, DECIMAL, FLOAT, REAL and DOUBLE; integer types are not numbers here.
int is_sql_number_type(SQLSMALLINT type);

// Descriptor codes of a datetime type: verbose SQL_DATETIME, concise `type`;
// with flags bit 0 or 1 the sub-code becomes 1 (date), 2 (time) or 3
// (timestamp) and is left alone for other types.
void set_dt_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT *verbose, SQLSMALLINT *concise, SQLSMALLINT *sub_code,
                              unsigned long flags);
// Descriptor codes of an interval type: verbose SQL_INTERVAL, concise `type`;
// with flags bit 0 or 1 and a type in 101 to 113 the sub-code becomes type - 100.
void set_interval_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT *verbose, SQLSMALLINT *concise, SQLSMALLINT *sub_code,
                                    unsigned long flags);

// The length assumed for SQL_C_DEFAULT when no length is given: 4.
int max_c_type_len();
