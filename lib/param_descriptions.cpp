// The parameter-description cache.
#include "param_descriptions.h"

#include <cstdlib>

#include "kivlog.h"
#include "rpc_client_calls.h"

namespace {

// Keeps a prepared statement's parameter descriptions in a linked list owned by the statement.
// Filling drops the old list, asks for the parameter count if the driver can give it, then
// describes parameters from 1 upward and adds a node for each. Lookups walk that list, and whether
// a count is available is remembered on the connection, shared by its statements.
constexpr SQLUSMALLINT FUNCTION_NUM_PARAMS = SQL_API_SQLNUMPARAMS;

bool succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

client_param_description *head(const client_stmt *stmt)
{
    return static_cast<client_param_description *>(stmt->param_descriptions);
}

const client_param_description *find(const client_stmt *stmt, int number)
{
    for (const client_param_description *p = head(stmt); p; p = p->next)
        if (p->number == number)
            return p;
    return nullptr;
}

}  // namespace

bool kivc_driver_has_num_params(client_dbc *dbc)
{
    // Negative means not asked yet. A failed query is stored as 0, the same as a plain no, so
    // later calls do not ask again.
    if (dbc->param_count_support < 0) {
        SQLSMALLINT supported = 0;
        const SQLRETURN rc = sql_get_function(dbc->rpc, dbc->remote_connection, FUNCTION_NUM_PARAMS, &supported);
        dbc->param_count_support = succeeded(rc) && supported != 0 ? 1 : 0;
    }
    return dbc->param_count_support == 1;
}

namespace {

// The entry of parameter number, made at the head of the list when there is
// none; null when memory runs out.
client_param_description *entry_for(client_stmt *stmt, std::int16_t number)
{
    if (const client_param_description *p = find(stmt, number))
        return const_cast<client_param_description *>(p);
    // Nodes come from the C allocator because kivc_free_param_descriptions releases them with
    // std::free.
    auto *p = static_cast<client_param_description *>(std::calloc(1, sizeof(client_param_description)));
    if (p == nullptr)
        return nullptr;
    p->number = number;
    // Linking at the head leaves parameters 1, 2, 3 stored as 3, 2, 1, so lookups compare numbers
    // and never rely on position.
    p->next = head(stmt);
    stmt->param_descriptions = p;
    return p;
}

}  // namespace

SQLRETURN cache_param_descriptions(client_stmt *stmt)
{
    // A new text: what an earlier one's parameters were says nothing of it.
    kivc_free_param_descriptions(stmt);
    auto *dbc = static_cast<client_dbc *>(stmt->connection);
    const bool counted = kivc_driver_has_num_params(dbc);
    SQLSMALLINT params = PARAMS_ASSUMED;
    if (counted) {
        const SQLRETURN rc = sql_num_params(dbc->rpc, stmt->peer.remote, &params);
        if (!succeeded(rc))
            return rc;
    } else if (kivlog_on(KIVLOG_DETAIL)) {
        log_msg("\tNo SQLNumParams in driver\n");
    }
    // A count of zero skips the loop and succeeds with an empty list. The int counter can step
    // past 32767, the largest SQLSMALLINT, and so end the loop.
    for (int n = 1; n <= params; ++n) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        const SQLRETURN rc = sql_describe_param(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(n), &type, &size, &digits, &nullable);
        if (!succeeded(rc))
            return counted ? rc : SQL_SUCCESS;  // without a count, the driver has no parameter n
        // The entry is made only after the description succeeded, so a refused parameter leaves
        // none. With no count and three parameters, the refusal of number 4 leaves entries 1 to 3.
        client_param_description *p = entry_for(stmt, static_cast<std::int16_t>(n));
        if (p == nullptr)
            return SQL_ERROR;
        p->sql_type = type;
        p->column_size = static_cast<std::uint32_t>(size);
        p->decimal_digits = digits;
        p->nullable = nullable;
    }
    return SQL_SUCCESS;
}

int retrieve_param_description(const client_stmt *stmt, int number, SQLSMALLINT *sql_type, SQLULEN *column_size,
                               SQLSMALLINT *decimal_digits, SQLSMALLINT *nullable)
{
    const client_param_description *p = find(stmt, number);
    // The outputs stay untouched here, and kiv_SQLDescribeParam then asks the server instead.
    if (p == nullptr)
        return -1;
    if (sql_type)
        *sql_type = p->sql_type;
    if (column_size)
        *column_size = p->column_size;
    if (decimal_digits)
        *decimal_digits = p->decimal_digits;
    if (nullable)
        *nullable = p->nullable;
    return 0;
}

void kivc_free_param_descriptions(client_stmt *stmt)
{
    client_param_description *p = head(stmt);
    while (p != nullptr) {
        // The link must be read before its node is freed.
        client_param_description *next = p->next;
        std::free(p);
        p = next;
    }
    // Clearing the head makes a repeated call harmless and keeps later lookups off freed nodes.
    stmt->param_descriptions = nullptr;
}
