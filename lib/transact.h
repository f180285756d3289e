// Committing and rolling back on the server.
//
// Serves SQLEndTran (and SQLTransact).
#pragma once

#include <sql.h>
#include <sqlext.h>

// handle_type SQL_HANDLE_DBC: a connection that has passed its frame (link
// present); SQL_HANDLE_ENV: an environment that has, every connected
// connection of it in turn. Any other type: SQL_ERROR without a record.
SQLRETURN kiv_SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion_type);
