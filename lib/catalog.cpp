// The catalog calls (catalog.h).
#include "catalog.h"

#include <cstdint>
#include <cstring>

#include "block_cache.h"
#include "column_attributes.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

// A name as it travels: its bytes, their count, and the application's length.
struct wire_name {
    std::int32_t bytes;
    const char *text;
    SQLSMALLINT length;
};

using catalog_send = SQLRETURN (*)(client_dbc *dbc, std::uint32_t remote, const wire_name *n,
                                   const kivc_catalog_options &o);

// What differs between the calls. Two rules are the same for all of them,
// so that the server's driver manager and driver answer as they would
// directly: only a name passed has its length checked (a null name's
// length is theirs to judge), and a name of length 0 travels as one NUL
// byte (an empty block would reach the driver as a null name, which asks
// for every object where "" asks for none).
struct catalog_rule {
    const char *name;       // for the exit line
    int names;
    unsigned null_refused;  // names (bit i: name i) that may not all be null: HY009
    catalog_send send;
};

SQLRETURN send_tables(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &)
{
    return sql_tables(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text, n[1].length,
                      n[2].bytes, n[2].text, n[2].length, n[3].bytes, n[3].text, n[3].length);
}

SQLRETURN send_columns(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &)
{
    return sql_columns(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text, n[1].length,
                       n[2].bytes, n[2].text, n[2].length, n[3].bytes, n[3].text, n[3].length);
}

// The names without the application's lengths: the server measures each
// block up to its NUL.
SQLRETURN send_column_privileges(client_dbc *dbc, std::uint32_t remote, const wire_name *n,
                                 const kivc_catalog_options &)
{
    return sql_column_privileges(dbc->rpc, remote, n[0].bytes, n[0].text, n[1].bytes, n[1].text, n[2].bytes,
                                 n[2].text, n[3].bytes, n[3].text);
}

SQLRETURN send_foreign_keys(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &)
{
    return sql_foreign_keys(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text, n[1].length,
                            n[2].bytes, n[2].text, n[2].length, n[3].bytes, n[3].text, n[3].length, n[4].bytes,
                            n[4].text, n[4].length, n[5].bytes, n[5].text, n[5].length);
}

SQLRETURN send_primary_keys(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &)
{
    return sql_primary_keys(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text, n[1].length,
                            n[2].bytes, n[2].text, n[2].length);
}

SQLRETURN send_procedure_columns(client_dbc *dbc, std::uint32_t remote, const wire_name *n,
                                 const kivc_catalog_options &)
{
    return sql_procedure_columns(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text,
                                 n[1].length, n[2].bytes, n[2].text, n[2].length, n[3].bytes, n[3].text, n[3].length);
}

SQLRETURN send_procedures(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &)
{
    return sql_procedures(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text, n[1].length,
                          n[2].bytes, n[2].text, n[2].length);
}

SQLRETURN send_special_columns(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &o)
{
    return sql_special_columns(dbc->rpc, remote, static_cast<SQLSMALLINT>(o.identifier_type), n[0].bytes, n[0].text,
                               n[0].length, n[1].bytes, n[1].text, n[1].length, n[2].bytes, n[2].text, n[2].length,
                               static_cast<SQLSMALLINT>(o.scope), static_cast<SQLSMALLINT>(o.nullable));
}

SQLRETURN send_statistics(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &o)
{
    return sql_statistics(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text, n[1].length,
                          n[2].bytes, n[2].text, n[2].length, static_cast<SQLSMALLINT>(o.unique),
                          static_cast<SQLSMALLINT>(o.reserved));
}

SQLRETURN send_table_privileges(client_dbc *dbc, std::uint32_t remote, const wire_name *n, const kivc_catalog_options &)
{
    return sql_table_privileges(dbc->rpc, remote, n[0].bytes, n[0].text, n[0].length, n[1].bytes, n[1].text,
                                n[1].length, n[2].bytes, n[2].text, n[2].length);
}

// In the order of kivc_catalog.
constexpr catalog_rule RULES[] = {
    {"SQLTables", 4, 0, send_tables},
    {"SQLColumns", 4, 0, send_columns},
    {"SQLColumnPrivileges", 4, 1u << 2, send_column_privileges},
    {"SQLForeignKeys", 6, (1u << 2) | (1u << 5), send_foreign_keys},
    {"SQLPrimaryKeys", 3, 1u << 2, send_primary_keys},
    {"SQLProcedureColumns", 4, 0, send_procedure_columns},
    {"SQLProcedures", 3, 0, send_procedures},
    {"SQLSpecialColumns", 3, 1u << 2, send_special_columns},
    {"SQLStatistics", 3, 1u << 2, send_statistics},
    {"SQLTablePrivileges", 3, 0, send_table_privileges},
};
constexpr int MOST_NAMES = 6;

bool all_null(const kivc_name *names, unsigned mask)
{
    if (mask == 0)
        return false;
    for (int i = 0; i < MOST_NAMES; ++i)
        if ((mask & (1u << i)) && names[i].text)
            return false;
    return true;
}

bool bad_length(const catalog_rule &rule, const kivc_name *names)
{
    for (int i = 0; i < rule.names; ++i)
        if (names[i].text && names[i].length < 0 && names[i].length != SQL_NTS)
            return true;
    return false;
}

// One pair of double quotes taken off a name (UNQUOTE_CATALOG_FNS); the
// application's text stays as it is.
kivc_name unquoted(kivc_name n)
{
    if (!n.text || n.length == 0)
        return n;
    const std::size_t length =
        n.length == SQL_NTS ? std::strlen(reinterpret_cast<const char *>(n.text)) : static_cast<std::size_t>(n.length);
    if (length >= 2 && n.text[0] == '"' && n.text[length - 1] == '"')
        return {n.text + 1, static_cast<SQLSMALLINT>(length - 2)};
    return n;
}

// The NUL that a name of length 0 travels as: the application's buffer may
// hold no byte at all.
constexpr char EMPTY_NAME[] = "";

wire_name on_the_wire(kivc_name n)
{
    wire_name w{0, reinterpret_cast<const char *>(n.text), n.length};
    if (!n.text)
        w.bytes = 0;
    else if (n.length == SQL_NTS)
        w.bytes = static_cast<std::int32_t>(std::strlen(w.text) + 1);
    else if (n.length == 0)
        w = {1, EMPTY_NAME, 0};
    else
        w.bytes = n.length;
    return w;
}

}  // namespace

SQLRETURN kiv_catalog_call(client_stmt *stmt, kivc_catalog call, const kivc_name *given,
                           const kivc_catalog_options &options)
{
    const catalog_rule &rule = RULES[static_cast<int>(call)];
    kivc_name names[MOST_NAMES] = {};
    for (int i = 0; i < rule.names; ++i)
        names[i] = given[i];
    if (all_null(names, rule.null_refused))
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    if (bad_length(rule, names)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=SQL_ERROR (invalid NameLength)\n", rule.name);
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    }
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    kivc_forget_column_attributes(stmt);
    if (call == kivc_catalog::columns && (dbc->option_flags & DBC_OPT_UNQUOTE_CATALOG_FNS))
        for (int i = 0; i < rule.names; ++i)
            names[i] = unquoted(names[i]);
    wire_name wire[MOST_NAMES] = {};
    for (int i = 0; i < rule.names; ++i)
        wire[i] = on_the_wire(names[i]);
    const SQLRETURN rc = rule.send(dbc, stmt->peer.remote, wire, options);
    if (kivc_ok(rc))
        kivc_new_result_set(stmt, 1, rc);
    return rc;
}

kivc_shown_name kivc_show_name(const SQLCHAR *text, SQLSMALLINT length)
{
    if (!text)
        return {4, "NULL"};
    const char *chars = reinterpret_cast<const char *>(text);
    if (length == SQL_NTS)
        return {static_cast<int>(std::strlen(chars)), chars};
    return {length > 0 ? length : 0, chars};
}
