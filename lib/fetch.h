// Moving the server's cursor and bringing the new row's bound columns, row
// status and rows-fetched count into the application's buffers.
//
// Serves SQLFetch and SQLExtendedFetch, remotely or from the block-fetch
// cache, and SQLFetchScroll.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a statement that has passed its frame.
SQLRETURN kiv_SQLFetch(client_stmt *stmt);
SQLRETURN kiv_SQLFetchScroll(client_stmt *stmt, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN kiv_SQLExtendedFetch(client_stmt *stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN *row_count,
                               SQLUSMALLINT *row_status);
