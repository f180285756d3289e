// The ODBC 2 option calls on the ODBC 3 attribute workers: SQLSetStmtOption,
// SQLGetStmtOption, SQLGetConnectOption, SQLParamOptions and
// SQLSetScrollOptions (SQLSetConnectOption is kivc_set_connect_option,
// attrs_connect.h). Each ODBC 2 option maps onto the attribute of the same
// number through the library's two option tables.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client_handles.h"

struct stmt_attr_pair {
    std::int16_t option;
    std::int32_t attribute;
};
struct connect_attr_pair {
    std::int16_t option;
    std::int32_t attribute;
    std::int32_t reserved;
};
extern const stmt_attr_pair stmt_attr_map[13];
extern const connect_attr_pair connect_attr_map[12];

// The attribute of an ODBC 2 option; an option no pair holds passes unchanged.
SQLINTEGER kivc_stmt_attr_of(SQLUSMALLINT option);
SQLINTEGER kivc_connect_attr_of(SQLUSMALLINT option);

// On handles that have passed their frames.
SQLRETURN kiv_SQLSetStmtOption(client_stmt *stmt, SQLUSMALLINT option, SQLULEN value);
SQLRETURN kiv_SQLGetStmtOption(client_stmt *stmt, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN kiv_SQLGetConnectOption(client_dbc *dbc, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN kiv_SQLParamOptions(client_stmt *stmt, SQLULEN sets, SQLULEN *processed);
SQLRETURN kiv_SQLSetScrollOptions(client_stmt *stmt, SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset);
