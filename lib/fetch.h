// Moving the server's cursor and bringing the new row's bound columns, row
// status and rows-fetched count into the application's buffers.
//
// Serves SQLFetch, remotely or from the block-fetch cache. (SQLFetchScroll
// and SQLExtendedFetch are still to come.)
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a statement that has passed its frame.
SQLRETURN kiv_SQLFetch(client_stmt *stmt);
