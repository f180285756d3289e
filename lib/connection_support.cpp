// The restricted port and the connection-wide statement options.
#include "connection_support.h"

#include <cstdint>

#include "client_diag.h"

namespace {

// Refuses one port number with a diagnostic, and walks a connection's statement list to store an
// option either in each attribute cache or in each ARD, depending on which option it is.
constexpr SQLUSMALLINT CACHED_OPTIONS[] = {SQL_QUERY_TIMEOUT, SQL_MAX_ROWS,     SQL_NOSCAN,          SQL_MAX_LENGTH,
                                           SQL_CURSOR_TYPE,   SQL_CONCURRENCY,  SQL_KEYSET_SIZE,     SQL_SIMULATE_CURSOR,
                                           SQL_RETRIEVE_DATA, SQL_USE_BOOKMARKS};

bool cached_option(SQLUSMALLINT option)
{
    for (const SQLUSMALLINT o : CACHED_OPTIONS)
        if (o == option)
            return true;
    return false;
}

std::int32_t cut32(SQLULEN value)
{
    // Saturates instead of wrapping: 4294967296 becomes 2147483647, where a plain cast would give
    // 0.
    return value > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(value);
}

}  // namespace

int restricted_port(client_dbc *dbc, int port)
{
    if (port != RESTRICTED_PORT)
        return 0;
    kivc_post(&dbc->diag, kivc_server_name(dbc), DIAG_ISO_9075, "HY000", KIVC_NATIVE_RESTRICTED_PORT,
              "general error: Port %d is SQLServer. The KIV client should be given the port the KIV Server is "
              "listening on (normally 8888).",
              RESTRICTED_PORT);
    return -1;
}

void kiv_setoption_allstmts(client_dbc *dbc, SQLUSMALLINT option, SQLULEN value)
{
    if (dbc == nullptr)
        return;
    // Only statements in the list at this moment are reached.
    for (client_stmt *s = dbc->first_statement; s != nullptr; s = s->next) {
        auto *ard = static_cast<client_desc *>(s->ard);
        // The membership test comes first so that kiv_attr_cache_word is asked only about options
        // in the table. An option that matches no branch, or a statement without an ARD, is passed
        // over silently.
        if (cached_option(option))
            s->attr_cache[kiv_attr_cache_word(option)] = value;
        else if (option == SQL_BIND_TYPE && ard != nullptr)
            ard->bind_type = cut32(value);
        else if (option == SQL_ROWSET_SIZE && ard != nullptr)
            ard->rowset_size = cut32(value);
    }
}
