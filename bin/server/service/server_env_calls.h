// The environment handlers' own routine (the handlers s_sql_set_env_attr,
// s_sql_get_env_attr_integer and s_sql_data_sources are declared by the
// generated rpc_server_calls.h).
#pragma once

#include <sql.h>
#include <sqlext.h>

// The data sources named by the section headers of the chosen odbc.ini file,
// one per call, last section first. SQL_FETCH_FIRST (and the _USER and
// _SYSTEM forms) starts a new list; SQL_FETCH_NEXT without a list, or no
// file, gives SQL_ERROR; after the last name SQL_NO_DATA ends the list. The
// name is cut to buffer_length - 1 characters and terminated (then
// SQL_SUCCESS_WITH_INFO); *name_length is its full length.
SQLRETURN find_dsns_from_ini(SQLUSMALLINT direction, SQLSMALLINT buffer_length, char *name, SQLSMALLINT *name_length);
