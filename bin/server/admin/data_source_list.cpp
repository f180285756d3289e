/*
 * Enumerates the system data sources through a driver manager function loaded at run time. One
 * environment handle, shared by the whole process, carries the enumeration from call to call: a
 * first-type direction opens it, SQL_FETCH_NEXT continues on it, and the end or an error frees it.
 * kivs_system_data_sources runs that sequence to its end and collects the results.
 */
#include "admin/data_source_list.h"

#include "odbc_dm_loader.h"

#include <sqlext.h>

namespace {

SQLHENV enumeration_env = SQL_NULL_HENV;

void end_enumeration()
{
    if (enumeration_env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, enumeration_env);
    enumeration_env = SQL_NULL_HENV;
}

}  // namespace

SQLRETURN odbc_data_sources(SQLUSMALLINT direction, SQLCHAR *name, SQLSMALLINT name_size, SQLSMALLINT *name_length,
                            SQLCHAR *description, SQLSMALLINT description_size, SQLSMALLINT *description_length)
{
    static odbc_data_sources_fn data_sources = nullptr;
    if (direction == SQL_FETCH_FIRST_SYSTEM || direction == SQL_FETCH_FIRST) {
        end_enumeration();
        // The pointer is static, so loading happens once; after a failure the next first-type call
        // tries again.
        if (data_sources == nullptr && init_unixodbc_functions(nullptr, &data_sources) == nullptr)
            return SQL_NO_DATA;
        if (data_sources == nullptr)
            return SQL_NO_DATA;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &enumeration_env))) {
            enumeration_env = SQL_NULL_HENV;
            return SQL_ERROR;
        }
        // ODBC requires the version to be set before the environment can be used for
        // SQLDataSources.
        SQLSetEnvAttr(enumeration_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    // Reached with a null environment when SQL_FETCH_NEXT comes without an open enumeration.
    if (enumeration_env == SQL_NULL_HENV || data_sources == nullptr)
        return SQL_NO_DATA;
    const SQLRETURN rc = data_sources(enumeration_env, direction, name, name_size, name_length, description,
                                      description_size, description_length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        end_enumeration();
    return rc;
}

std::vector<system_data_source> kivs_system_data_sources()
{
    std::vector<system_data_source> sources;
    SQLCHAR name[512];
    SQLCHAR description[512];
    SQLSMALLINT name_length = 0;
    SQLSMALLINT description_length = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
    while (SQL_SUCCEEDED(odbc_data_sources(direction, name, sizeof name, &name_length, description,
                                           sizeof description, &description_length))) {
        // Repeating the first direction would restart the enumeration and never end the loop.
        direction = SQL_FETCH_NEXT;
        sources.push_back({reinterpret_cast<const char *>(name), reinterpret_cast<const char *>(description)});
    }
    return sources;
}
