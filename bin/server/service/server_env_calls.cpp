// Environment handlers of the serving process: s_sql_set_env_attr,
// s_sql_get_env_attr_integer and s_sql_data_sources, with the list of
// odbc.ini section names that stands in when the driver manager cannot list
// its data sources.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "settings/listener_settings.h"
#include "odbc_ini.h"
#include "rpc_server_calls.h"
#include "service/server_env_calls.h"
#include "settings/server_flags.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

namespace {

// The odbc.ini names still to hand out, last section first.
std::vector<std::string> ini_names;
// Tells a started list from none. It is set even when the file names no section, so that fetch
// ends with SQL_NO_DATA, not SQL_ERROR. Flag and names are one set for the process, not per
// environment: a new first fetch through any handle restarts them.
bool ini_list_active = false;

// Appends the section names in file order. False means that no file was chosen or it would not
// open; a file without sections is true with nothing added.
bool read_ini_names(std::vector<std::string> *names)
{
    char path[1024] = {};
    if (choose_ini_source(nullptr, nullptr, path, sizeof path, nullptr, 0, nullptr) != 0 || path[0] == '\0')
        return false;
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#')
            continue;
        // Finds where the first word ends. A '#' there drops the line: "abc#[x]" stops at index 3
        // and is skipped, while "[a b]" stops at the blank and is kept.
        const std::size_t word = std::strcspn(line, " \t#\n");
        if (line[word] == '#')
            continue;
        // The bracket may stand anywhere in the line. For "[sales]" open is at 0 and close at 6,
        // giving 5 characters; "[]" gives an empty name.
        const char *open = std::strchr(line, '[');
        const char *close = open ? std::strchr(open + 1, ']') : nullptr;
        if (close)
            names->emplace_back(open + 1, static_cast<std::size_t>(close - open - 1));
    }
    std::fclose(f);
    return true;
}

}  // namespace

SQLRETURN find_dsns_from_ini(SQLUSMALLINT direction, SQLSMALLINT buffer_length, char *name, SQLSMALLINT *name_length)
{
    // The file makes no difference between user and system sources, so both forms start the same
    // full list.
    if (direction == SQL_FETCH_FIRST_USER || direction == SQL_FETCH_FIRST_SYSTEM)
        direction = SQL_FETCH_FIRST;
    if (direction == SQL_FETCH_FIRST) {
        // The old list goes before the file is read, so after a failed read SQL_FETCH_NEXT cannot
        // resume it.
        ini_names.clear();
        ini_list_active = false;
        std::vector<std::string> names;
        if (!read_ini_names(&names))
            return SQL_ERROR;
        ini_names = std::move(names);  // handed out from the back: last section first
        ini_list_active = true;
    } else if (!ini_list_active) {
        return SQL_ERROR;
    }
    // Ending the list also clears the flag: a further SQL_FETCH_NEXT gets SQL_ERROR until a first
    // fetch starts again.
    if (ini_names.empty()) {
        ini_list_active = false;
        return SQL_NO_DATA;
    }
    // The name is used up here, before the buffer is looked at; a caller whose buffer was too
    // small does not get it again on the next call.
    const std::string next = std::move(ini_names.back());
    ini_names.pop_back();
    *name_length = static_cast<SQLSMALLINT>(std::min<std::size_t>(next.size(), INT16_MAX));
    if (!name || buffer_length < 1)
        return SQL_SUCCESS_WITH_INFO;
    // The check above keeps buffer_length - 1 from going negative. With a buffer of 6, "payroll"
    // is cut to "payro" and its terminator, and *name_length still says 7.
    const std::size_t n = std::min(next.size(), static_cast<std::size_t>(buffer_length - 1));
    std::memcpy(name, next.data(), n);
    name[n] = '\0';
    return n < next.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN s_sql_get_env_attr_integer(std::uint32_t handle, SQLINTEGER attribute, SQLLEN *value)
{
    server_env *env = lookup_env(handle);
    if (!env)
        return SQL_INVALID_HANDLE;
    // Any attribute the client names is read into room larger than any
    // environment value, text ones included.
    kivs_value_room room;
    const SQLRETURN rc = SQLGetEnvAttr(env->driver, attribute, room.bytes, room.told, nullptr);
    // On failure *value is left untouched, as the room then holds nothing the driver manager
    // vouched for.
    if (kivs_succeeded(rc))
        *value = room.value<SQLINTEGER>();  // environment attributes are 32-bit
    KIVS_LOG_EXIT("-%s()=%d\n", "sql_get_env_attr_integer", rc);
    return rc;
}

SQLRETURN s_sql_data_sources(std::uint32_t handle, SQLSMALLINT direction, SQLSMALLINT *name_length,
                             std::int32_t *name_out_length, char *name, SQLSMALLINT *description_length,
                             std::int32_t *description_out_length, char *description)
{
    static constexpr char NAME[] = "sql_data_sources";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, direction);
    // These arguments carry the capacities in and the lengths out, so they are read before being
    // zeroed; every early return below then sends back empty blocks.
    const std::int32_t name_room = *name_out_length;
    const std::int32_t description_room = *description_out_length;
    *name_out_length = 0;
    *description_out_length = 0;
    server_env *env = lookup_env(handle);
    if (!env)
        return SQL_INVALID_HANDLE;
    // Tested before the browse flag, so a bad direction is answered with HY103 even where browsing
    // is forbidden.
    if (direction != SQL_FETCH_NEXT && direction != SQL_FETCH_FIRST && direction != SQL_FETCH_FIRST_USER &&
        direction != SQL_FETCH_FIRST_SYSTEM) {
        post_error(&env->diag, DIAG_FROM_SERVER, DIAG_ISO_9075, 0, nullptr, "", 0, 0, "ODBC 3.0", "HY103", "%s",
                   "Invalid retrieval code");
        set_return_code(&env->diag, SQL_ERROR);
        return SQL_ERROR;
    }
    if (!(ini_flags & KIVS_FLAG_ALLOW_DSN_BROWSE)) {
        post_server_error(&env->diag, nullptr, "HY000", KIVS_NATIVE_DSN_BROWSE_OFF,
                          "General error: Remote SQLDataSources forbidden - see AllowDSNBrowse");
        return SQL_ERROR;
    }
    // The blocks' capacities are their buffer lengths (0 without a block),
    // as far as a SQLSMALLINT says.
    const auto name_len = static_cast<SQLSMALLINT>(kiv_clamp_length(name_room, INT16_MAX));
    const auto description_len = static_cast<SQLSMALLINT>(kiv_clamp_length(description_room, INT16_MAX));
    SQLRETURN rc = SQLDataSources(env->driver, static_cast<SQLUSMALLINT>(direction), reinterpret_cast<SQLCHAR *>(name),
                                  name_len, name_length, reinterpret_cast<SQLCHAR *>(description), description_len,
                                  description_length);
    // SQL_NO_DATA is a normal end and must not start the fallback. The fallback keeps its own
    // position: a SQL_FETCH_NEXT that lands here without an earlier first fetch from the file
    // returns SQL_ERROR.
    if (!kivs_succeeded(rc) && rc != SQL_NO_DATA) {
        rc = find_dsns_from_ini(static_cast<SQLUSMALLINT>(direction), name_len, name, name_length);
        *description_length = 0;
        if (description)
            description[0] = '\0';
    }
    // Also covers a name from the file, whose description was emptied above. SQL_NO_DATA leaves
    // both lengths at zero.
    if (kivs_succeeded(rc)) {
        *name_out_length = kiv_text_length(name, -1, name_len);
        *description_out_length = kiv_text_length(description, -1, description_len);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

// The connection-pooling attribute is process-wide: no environment handle.
SQLRETURN s_sql_set_env_attr(std::uint32_t handle, SQLINTEGER attribute, SQLINTEGER value)
{
    static constexpr char NAME[] = "sql_set_env_attr";
    KIVS_LOG_ENTRY("%s(%u,%ld,%ld)\n", NAME, handle, static_cast<long>(attribute), static_cast<long>(value));
    // ODBC takes integer attributes by value in the pointer argument; going through SQLLEN widens
    // to pointer size and keeps the sign.
    const auto as_pointer = reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(value));
    if (attribute == SQL_ATTR_CONNECTION_POOLING) {
        const SQLRETURN rc = SQLSetEnvAttr(SQL_NULL_HENV, attribute, as_pointer, 0);
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return rc;
    }
    server_env *env = lookup_env(handle);
    if (!env)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLSetEnvAttr(env->driver, attribute, as_pointer, 0);
    // Only an accepted version reaches the record, which keeps it in step with the driver
    // manager's environment.
    if (attribute == SQL_ATTR_ODBC_VERSION && kivs_succeeded(rc))
        env->odbc_version = value;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
