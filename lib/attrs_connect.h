// Connection attributes, set and read; the entry points' frame has checked
// the connection (none only for SQL_ATTR_TRACE and SQL_ATTR_TRACEFILE) and
// cleared its diagnostics.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client_handles.h"

// Cached before the connection exists, sent to the server once it does; a
// value the server refuses keeps the cached one and returns the server's
// result, its records left there for SQLGetDiagRec.
SQLRETURN kivc_set_connect_attr(client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);

// Answered from the cache while unconnected where that is meaningful, else
// by the server; values at the width ODBC gives each attribute.
SQLRETURN kivc_get_connect_attr(client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER out, SQLINTEGER buffer_length,
                                SQLINTEGER *length);

// SQLSetConnectOption: the text options, and SQL_OPT_TRACE as
// SQL_ATTR_TRACE, through kivc_set_connect_attr; the cached options and the
// statement options as ODBC 2 integer options (sent at once when connected,
// replayed at connect when not), a statement option also copied into every
// statement; any other through kivc_set_connect_attr as an integer.
SQLRETURN kivc_set_connect_option(client_dbc *dbc, SQLUSMALLINT option, SQLULEN value);
