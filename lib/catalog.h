// The ten catalog calls (SQLTables, SQLColumns, SQLColumnPrivileges,
// SQLForeignKeys, SQLPrimaryKeys, SQLProcedureColumns, SQLProcedures,
// SQLSpecialColumns, SQLStatistics, SQLTablePrivileges): one routine over a
// table of each call's rules. Each checks its names locally, sends every
// name as a block of bytes with the application's length, and opens a new
// result set marked as metadata, so the catalog rule of the block-fetch
// cache may switch block fetching on.
#pragma once

#include <sql.h>

#include "client_handles.h"

enum class kivc_catalog : int {
    tables,
    columns,
    column_privileges,
    foreign_keys,
    primary_keys,
    procedure_columns,
    procedures,
    special_columns,
    statistics,
    table_privileges,
};

// A name argument as the application passed it.
struct kivc_name {
    const SQLCHAR *text;
    SQLSMALLINT length;
};

// The integer arguments of SQLSpecialColumns and SQLStatistics.
struct kivc_catalog_options {
    SQLUSMALLINT identifier_type = 0;
    SQLUSMALLINT scope = 0;
    SQLUSMALLINT nullable = 0;
    SQLUSMALLINT unique = 0;
    SQLUSMALLINT reserved = 0;
};

// names: the call's names in the order of its ODBC arguments.
SQLRETURN kiv_catalog_call(client_stmt *stmt, kivc_catalog call, const kivc_name *names,
                           const kivc_catalog_options &options = {});

// A name as an entry line shows it, for "%.*s": its bytes up to its length
// (never past them: a counted name need not end in a terminator), empty for
// a length below 1 other than SQL_NTS, "NULL" for a null name.
struct kivc_shown_name {
    int length;
    const char *text;
};
kivc_shown_name kivc_show_name(const SQLCHAR *text, SQLSMALLINT length);
