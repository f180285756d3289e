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

// For SQLParamData, while a positioned or bulk operation awaits data (data
// at execution origins 3 and 4):
// The address it hands back for ARD column `column` (bound, not above
// COUNT), as the driver's own SQLParamData does: the column's buffer in the
// next row the operation reads whose length asks for data at execution
// (rows in order, each column on its own), DATA_PTR as bound when no row
// does.
SQLPOINTER kivc_positioned_dae_buffer(client_stmt *stmt, int column);
// After it completed the operation with rc: what the operation's own end
// brings (the bookmarks of added rows, the row statuses, the rows
// processed); rc, or the first failure among those.
SQLRETURN kivc_positioned_completed(client_stmt *stmt, client_dbc *dbc, SQLRETURN rc);
