// The client's own diagnostics on a connection: the client component, class
// and subclass origin "ISO 9075", the connection's data-source name as the
// server name. One place, so every record the link and information code
// posts reads alike.
#pragma once

#include <sql.h>

struct client_dbc;

// Posts one record; a warning leaves the return code alone.
void kivc_post_dbc(client_dbc *dbc, const char *sqlstate, long native, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Posts one record, records SQL_ERROR on the connection and returns it.
SQLRETURN kivc_fail_dbc(client_dbc *dbc, const char *sqlstate, long native, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
