// Connecting and disconnecting a client connection. The entry points' frame
// has checked the connection and cleared its diagnostics.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// The application's connection string: its text and length (SQL_NTS allowed).
struct kivc_connect_in {
    const char *text;
    int length;
};

// Where the out connection string goes; text none for no out string.
struct kivc_connect_out {
    char *text;
    int buffer_length;
    SQLSMALLINT *length;
};

// SQLDriverConnect: keywords, data-source completion, link, logon, remote
// environment and connection, the cached attributes, the remote driver
// connect and the out string. Any failure after the link opened closes it.
SQLRETURN kivc_driver_connect(client_dbc *dbc, const kivc_connect_in &in, const kivc_connect_out &out,
                              SQLUSMALLINT completion);

// SQLConnect: the same connect with DSN, UID and PWD as keywords, taken as
// values so that nothing inside them can add a keyword.
SQLRETURN kivc_connect(client_dbc *dbc, const char *dsn, const char *user, const char *password);

// SQLDisconnect: once the server has disconnected, the teardown always ends
// with the link closed; a handle the server could not free comes back as
// SQL_SUCCESS_WITH_INFO with its record.
SQLRETURN kivc_disconnect(client_dbc *dbc);

// The remote environment (with the environment's attributes and the pooling
// value) and the remote connection, then the replay of the attributes set
// before connecting; a refused replay sets warned. Shared with the browse
// dialogue.
SQLRETURN kivc_open_remote_connection(client_dbc *dbc, bool &warned);

// The server's driver connect with the remote string, scrambled the way the
// logon agreed ("xx" first); the server's completed string is dropped.
SQLRETURN kivc_remote_driver_connect(client_dbc *dbc, const char *remote, int answer_capacity, SQLUSMALLINT completion);

// SQLConnect's names as given (lengths or SQL_NTS), checked and copied, then
// kivc_connect.
SQLRETURN kivc_connect_names(client_dbc *dbc, const SQLCHAR *server, SQLSMALLINT server_length, const SQLCHAR *user,
                             SQLSMALLINT user_length, const SQLCHAR *password, SQLSMALLINT password_length);
