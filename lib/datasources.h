// The data sources and the driver of this machine, answered without the
// server: the data sources are the square-bracket sections of the local
// odbc.ini file, in the file's order; the only driver is this one. (The
// server's own data sources are listed by the browse dialogue.)
//
// Serves SQLDataSources and SQLDrivers, and SQLFreeHandle of an environment
// (its open list).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "client_handles.h"

// One section of the file: its name and its Description (none when absent).
struct dsn_list_entry {
    char *name;
    char *description;
    dsn_list_entry *next;
};
struct dsn_list {
    dsn_list_entry *first;
    dsn_list_entry *cursor;  // the entry the next call returns
};

// With a list: frees it and returns none. Without: reads the chosen odbc.ini
// (the system file only when `system`) into a new list, empty when no file
// can be read (told on standard error); none when memory runs out.
dsn_list *enumerate_dsns(dsn_list *list, bool system);
// The cursor's entry, advancing the cursor; none at the end.
dsn_list_entry *get_next_dsn(dsn_list *list);

// On an environment that has passed its frame.
SQLRETURN kiv_SQLDataSources(client_env *env, SQLUSMALLINT direction, SQLCHAR *name, SQLSMALLINT name_buffer,
                             SQLSMALLINT *name_length, SQLCHAR *description, SQLSMALLINT description_buffer,
                             SQLSMALLINT *description_length);
SQLRETURN kiv_SQLDrivers(client_env *env, SQLUSMALLINT direction, SQLCHAR *description, SQLSMALLINT description_buffer,
                         SQLSMALLINT *description_length, SQLCHAR *attributes, SQLSMALLINT attributes_buffer,
                         SQLSMALLINT *attributes_length);

// "FETCH_FIRST" and the like, for the entry line.
const char *kivc_direction_name(SQLUSMALLINT direction);
