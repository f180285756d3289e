// The browse dialogue of SQLBrowseConnect. The entry points' frame has
// checked the connection and cleared its diagnostics.
#pragma once

#include <sql.h>

#include "client_handles.h"
#include "connect_text.h"

// One call of the dialogue: SQL_NEED_DATA with the next requests in out, or
// the result of the final connect.
SQLRETURN kivc_browse_connect(client_dbc *dbc, const char *in, int in_length, char *out, int buffer_length,
                              SQLSMALLINT *out_length);

// The dialogue's own link to the SERVERPORT of s (one address), logon and
// remote connection; and its close.
SQLRETURN connect_to_server(client_dbc *dbc, kivc_connect_strings &s);
SQLRETURN disconnect_from_server(client_dbc *dbc);
