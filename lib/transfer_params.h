// Transfer of bound parameters: every input and input/output parameter of
// the whole parameter set to the server in one synch_bound_paramswv before
// an execution; output and input/output values back after it, one typed
// call per parameter; the parameter status array. Row-wise bound sets are
// gathered into, and output values scattered from, the records' internal
// buffers with the BIND_TYPE stride.
//
// Serves SQLExecute, SQLExecDirect, SQLMoreResults, SQLFetch,
// SQLFetchScroll and SQLParamData.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

inline constexpr int PARAMS_AFTER_PREPARE = 1;
inline constexpr int PARAMS_DIRECT = 2;

// origin: PARAMS_AFTER_PREPARE or PARAMS_DIRECT (every bound parameter is
// sent, the server is not asked how many the statement has).
SQLRETURN put_bound_parameters(client_stmt *stmt, client_dbc *dbc, int origin);
SQLRETURN fetch_bound_parameters(client_stmt *stmt, client_dbc *dbc);
SQLRETURN fetch_parameter_status_array(client_stmt *stmt, client_dbc *dbc);
