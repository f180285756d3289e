// Run-time loading of the driver manager's libraries: the installer library
// for SQLGetPrivateProfileString (the client links no driver manager, since
// one loads it) and the driver manager itself for SQLDataSources.
#pragma once

#include <sql.h>

using odbc_profile_fn = int (*)(const char *section, const char *key, const char *default_value, char *out,
                                int out_size, const char *file_name);
using odbc_data_sources_fn = SQLRETURN (*)(SQLHENV env, SQLUSMALLINT direction, SQLCHAR *name, SQLSMALLINT name_size,
                                           SQLSMALLINT *name_length, SQLCHAR *description, SQLSMALLINT description_size,
                                           SQLSMALLINT *description_length);

// With profile given, loads the installer library ("libodbcinst.so.2", else
// "libodbcinst.so"), otherwise the driver manager ("libodbc.so.2", else
// "libodbc.so"), binding immediately. Then sets *profile to its
// SQLGetPrivateProfileString and *data_sources to its SQLDataSources, each
// only when given; a missing symbol leaves its output null. Returns the
// library's handle, or null (outputs null) when it cannot be loaded. The
// library is never unloaded.
void *init_unixodbc_functions(odbc_profile_fn *profile, odbc_data_sources_fn *data_sources);

// Does nothing: the loaded library stays for the life of the process, since
// pointers into it may be kept anywhere.
void term_unixodbc_functions();
