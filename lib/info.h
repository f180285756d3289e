// The information calls: what the driver answers itself, what it asks the
// server, and the connection's cache of numeric and Y/N answers.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct client_dbc;

// Names of the information types for the log: the standard ODBC 3 names in
// (near) alphabetical order, then the ten ODBC 2 names, closed by a record
// with an empty name and type 9999.
struct info_record {
    char name[80];
    std::uint16_t info_type;
};
inline constexpr int INFO_RECORDS = 183;
inline constexpr std::uint16_t INFO_END_TYPE = 9999;
extern const info_record info[INFO_RECORDS];

// The name of an information type from `info`, null when it has none.
const char *kivc_info_name(SQLUSMALLINT info_type);

// Found in the string length pointer on entry, it makes SQL_DRIVER_NAME a
// question for the server, as GETINFOPASSTHRU does.
inline constexpr SQLSMALLINT INFO_DRIVER_NAME_FROM_SERVER = 0x4B56;

// The workers behind SQLGetInfo and SQLGetFunctions. The caller's frame has
// checked the connection handle and cleared its diagnostics; these post
// their own records on the connection and return the ODBC result. A null
// value or supported pointer is never written.
SQLRETURN kiv_SQLGetInfo(client_dbc *dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                         SQLSMALLINT *string_length);
SQLRETURN kiv_SQLGetFunctions(client_dbc *dbc, SQLUSMALLINT function_id, SQLUSMALLINT *supported);
