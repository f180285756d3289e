// One column of the current row into an application's buffer.
//
// Serves SQLGetData. (Serving it from the block-fetch cache is still to
// come: a statement in block mode answers HYC00.)
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// On a statement that has passed its frame.
SQLRETURN kiv_SQLGetData(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT target_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN *indicator);
