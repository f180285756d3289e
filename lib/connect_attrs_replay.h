// The connection attributes an application set before connecting, replayed
// on the server's connection once it exists, before the server's driver
// connects.
//
// Serves SQLDriverConnect, SQLConnect and SQLBrowseConnect (through the
// connect code).
#pragma once

#include "client_handles.h"

// Sends every attribute whose cached-attribute bit is set, in the order
// ACCESS_MODE, ASYNC_ENABLE, AUTOCOMMIT, CONNECTION_TIMEOUT, CURRENT_CATALOG,
// LOGIN_TIMEOUT, ANSI_APP, METADATA_ID, ODBC_CURSORS, PACKET_SIZE,
// QUIET_MODE, TXN_ISOLATION, attribute 1224; the translate attributes never
// go. QUIET_MODE goes as a null value: the application's window handle means
// nothing to the serving process. A refused attribute does not stop the
// others. When any was refused, the server's pending errors are drained and
// IM006 "Driver's SQLSetConnectAttr failed" is posted on the connection, and
// 1 is returned (the connect code decides what it means); else 0.
int send_cached_connect_attrs(client_dbc *dbc);

