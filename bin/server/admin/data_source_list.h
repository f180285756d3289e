// The machine's system data sources, as the driver manager lists them: one
// enumeration at a time, through the driver manager's SQLDataSources loaded
// at run time (it stays loaded for the life of the process).
#pragma once

#include <sql.h>

#include <string>
#include <vector>

// SQLDataSources with its arguments. SQL_FETCH_FIRST_SYSTEM starts an
// enumeration on a new environment (ODBC 3), freeing the one an earlier
// enumeration left when it stopped early; the environment goes as soon as a
// call returns neither SQL_SUCCESS nor SQL_SUCCESS_WITH_INFO. SQL_NO_DATA
// when the driver manager or its function cannot be had.
SQLRETURN odbc_data_sources(SQLUSMALLINT direction, SQLCHAR *name, SQLSMALLINT name_size, SQLSMALLINT *name_length,
                            SQLCHAR *description, SQLSMALLINT description_size, SQLSMALLINT *description_length);

// One system data source as the enumeration gives it.
struct system_data_source {
    std::string name;
    std::string description;
};

// Every system data source, in the driver manager's order, by one whole
// enumeration (names and descriptions of up to 511 bytes).
std::vector<system_data_source> kivs_system_data_sources();
