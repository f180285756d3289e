// Positioned and bulk operations: SQLSetPos and SQLBulkOperations change or
// refresh rows of the current rowset through the server's cursor. The
// application's row buffers and row-operation array live here, the driver
// works on the serving process's mirrors: each call sends the operation
// array and, for operations that write rows, the bound rows first, and
// brings back the row statuses, the rows processed and whatever the driver
// wrote into bound buffers (refreshed rows, fetched rows, the bookmarks of
// added rows).
//
// Serves SQLSetPos and SQLBulkOperations.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a statement that has passed its frame.
SQLRETURN kiv_SQLSetPos(client_stmt *stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock);
SQLRETURN kiv_SQLBulkOperations(client_stmt *stmt, SQLSMALLINT operation);
