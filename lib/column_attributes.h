// The answers of SQLColAttribute for the current result set, kept on the
// client: a result's column descriptions do not change while it is open,
// and applications such as isql ask for the same attributes of every
// column for every row they print. Only answers the server gave whole are
// kept; a text the application's buffer cannot hold goes to the server,
// whose driver cuts it and warns.
//
// Serves SQLColAttribute (and SQLColAttributes through it); forgotten by
// every call that opens a result set, by SQLExecute and when the statement
// is freed.
#pragma once

#include <sql.h>

#include "client_handles.h"

// The kept answer of (column, field): the number, or the text copied into
// the application's buffer when it fits there whole with its terminator.
// True when answered.
bool kivc_column_attribute_kept(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                SQLSMALLINT buffer_length, SQLSMALLINT *text_length, SQLLEN *number);
// Keeps a whole answer; text null for a numeric one.
void kivc_keep_column_attribute(client_stmt *stmt, SQLUSMALLINT column, SQLUSMALLINT field, const char *text,
                                SQLSMALLINT text_length, SQLLEN number);
void kivc_forget_column_attributes(client_stmt *stmt);
