// Making and freeing the client's handle records.
//
// The workers here take handles their caller's entry-point frame has already
// checked (the input handle of an allocation, the handle being freed); they
// post their diagnostics on that record.
#pragma once

#include <sql.h>

#include "client_handles.h"

// New zero-filled records with the initial values of their fields, or none.
client_env *allocate_environment();
client_dbc *allocate_connection(client_env *env);  // loads the installer library
// An implicit descriptor of stmt (allocation type 1), or a user descriptor
// when stmt is none (type 2); no records yet.
client_desc *kivc_alloc_desc(client_dbc *dbc, client_stmt *stmt);

// SQLAllocHandle: handle type 1 (input none), 2 (input an environment), 3 or
// 4 (input a connection). The input, when there is one, has passed its check.
// A failure without a diagnostic leaves its reason, for the exit line.
SQLRETURN kiv_SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE *output,
                             const char **reason = nullptr);

// Record-level freeing. On success the pointer given is set to none. A remote
// free that fails returns the server's result and keeps the record.
SQLRETURN free_stmt(client_stmt **stmt);
// Frees a descriptor with its record array; statements that used a user
// descriptor as their APD or ARD go back to their implicit ones.
SQLRETURN free_desc(client_desc **desc);
SQLRETURN freeup_statements(client_dbc *dbc);
// Every descriptor of dbc (owner none), or the implicit ones of owner.
SQLRETURN freeup_descriptors(client_dbc *dbc, client_stmt *owner);
// The statements, then the descriptors of dbc.
SQLRETURN disconnect_dbc(client_dbc *dbc);

// SQLFreeHandle for the four handle types; the handle has passed its check.
SQLRETURN kiv_SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle);
