// Environment attributes, and the process-wide values that need no handle:
// the connection-pooling value and the trace switch with its file.
//
// Serves: SQLSetEnvAttr, SQLGetEnvAttr; the trace attributes of
// SQLSetConnectAttr and SQLGetConnectAttr go through kivc_set_trace.
#pragma once

#include <sql.h>

#include <cstdint>

#include "client_handles.h"

// SQL_ATTR_CONNECTION_POOLING, sent to the server at connect.
extern std::uint32_t qmkiv_connection_pooling;
// SQL_ATTR_TRACE and SQL_ATTR_TRACEFILE (owned text, none until known).
extern std::uint32_t gbl_AttrTrace;
extern char *gbl_AttrTraceFile;

// The environment has passed its check unless the attribute is
// SQL_ATTR_CONNECTION_POOLING, which needs no handle.
SQLRETURN kiv_SQLSetEnvAttr(client_env *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);
SQLRETURN kiv_SQLGetEnvAttr(client_env *env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                            SQLINTEGER *string_length);

// Full logging on: the TraceFile of the odbc.ini's [odbc] section becomes the
// log file when it names one, then every log bit is set. dbc (or none) gives
// the profile reader and holds an allocation failure.
SQLRETURN trace_on(client_dbc *dbc);
// SQL_ATTR_TRACE: 0 clears the log mask and closes the log, 1 is trace_on.
SQLRETURN kivc_set_trace(client_dbc *dbc, SQLULEN value);
