// What the statement handlers of the serving process share: the record's
// connection, their own refusals, and the failing-SQL log.
//
// The handlers themselves (s_sql_prepare ...) are declared by the generated
// rpc_server_calls.h.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "service/server_handles.h"

// Server flag bit beside STMT_SERVER_DESCRIBED: more results moved the IRD
// on from the result set that an execution described, so the next execution
// of a prepared statement describes again.
inline constexpr std::uint32_t KIVS_STMT_MOVED_ON = 0x100;

inline const server_dbc *kivs_stmt_dbc(const server_stmt *stmt)
{
    return static_cast<const server_dbc *>(stmt->connection);
}

// One record of the server's own on the statement; SQL_ERROR.
SQLRETURN kivs_post_stmt(server_stmt *stmt, const char *sqlstate, long native, const char *text);

// The same, native 0, with the class origin "ODBC 3.0".
SQLRETURN kivs_post_stmt_odbc3(server_stmt *stmt, const char *sqlstate, const char *text);

// Appends one entry for a failing statement text to <LogDir>/kiv_sql.log:
// the local time, the connection's data source in quotes (with a
// connection), "<NULL EFFECT> " for SQL_NO_DATA, the text's `length` bytes
// as they are, and "\r\n". Skipped without a word when LogDir is empty or the
// file cannot be opened.
void log_failing_sql(const server_dbc *dbc, const char *text, std::size_t length, SQLRETURN rc);
