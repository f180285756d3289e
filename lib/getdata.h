// One column of the current row into an application's buffer.
//
// Serves SQLGetData: remotely, or in block mode from the current row's cell
// of the block-fetch cache, converted on the client.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a statement that has passed its frame.
SQLRETURN kiv_SQLGetData(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN *indicator);
