// Tables that turn ODBC identifiers into names for log lines, and the
// routines that log identifiers with their values.
//
// Each table is constant and ends with a row whose name is null; a lookup
// starts at the first row and stops at the first row whose identifier
// matches. Names are the ODBC identifiers without their SQL_API_, SQL_,
// SQL_ATTR_, SQL_COLUMN_ or SQL_DESC_ prefix; function names are the full
// names in capitals ("SQLALLOCCONNECT").
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct odbc_function_name {
    std::int16_t id;
    const char *name;
};

struct odbc_name {
    std::int16_t id;
    const char *name;
    std::int16_t kind;  // how the value is shown; meaning per table below
};

// 75 rows.
extern const odbc_function_name odbc_function_names[];
// ODBC 2 connection options, 12 rows; kind 0 text, 1 number.
extern const odbc_name odbc2_connect_option_names[];
// Column attributes, 33 rows; kind 0 text, 1 number.
extern const odbc_name column_attribute_names[];
// Connection attributes, 16 rows; kind 0 text, 1 number, 2 read-only, 3 pointer.
extern const odbc_name connection_attribute_names[];
// Statement attributes, 42 rows; kind 0 number, 1 pointer.
extern const odbc_name statement_attribute_names[];
// Descriptor fields, 40 rows; kind 0 and 1 number, 2 pointer, 3 text.
extern const odbc_name descriptor_field_names[];

// Row of the identifier, or null. Identifiers are compared as int16.
const odbc_function_name *find_function_name(int id);
const odbc_name *find_odbc_name(const odbc_name *table, long id);

// Logs the answer of SQLGetFunctions for function_id: for
// SQL_API_ODBC3_ALL_FUNCTIONS every function of the table against the 250-word
// bitmap, for SQL_API_ALL_FUNCTIONS those below 100 against the 100-entry
// array, otherwise the one function against supported[0]. Null supported
// logs nothing.
void log_get_functions(int function_id, const SQLUSMALLINT *supported);

// Logs an ODBC 2 connection option with its value (text kinds: value is the
// address of the text).
void log_set_connect_option(int option, SQLULEN value);

// Logs a column attribute with its text or the number at `number`.
void log_col_attribute(unsigned column, int field, const char *text, const SQLLEN *number);

// Logs a connection attribute. With flags bit 0 the value is given directly,
// otherwise value is the address of the value (a 32-bit number, or a pointer
// for pointer kinds); text kinds always point at the text.
void log_connect_attr(long attribute, SQLPOINTER value, int flags);

// Mode 2: only returns the name; mode 1: logs name and value; any other mode:
// logs the name. Returns the name, "Unknown Statement attribute" when the
// identifier is not in the table. Text kinds: value points at the text.
const char *log_stmt_attr(long attribute, SQLPOINTER value, int mode);
const char *log_descriptor_field(long field, SQLPOINTER value, int mode);
