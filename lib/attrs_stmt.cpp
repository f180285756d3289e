// SQLSetStmtAttr for the integer and pointer kinds (attrs_stmt.h).
#include "attrs_stmt.h"

#include <cstdint>
#include <limits>

#include "client_diag.h"
#include "descriptor_records.h"
#include "handle_registry.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

enum class attr_kind { integer, pointer, refused_hy017, other };

// Where the client keeps an attribute after the server took it.
enum class copy_in { none, cache, ard_bind_type, ard_rowset_size, ard_array_size, ard_bind_offset, ard_operations,
                     apd_bind_offset, apd_bind_type, apd_operations, apd_array_size, ipd_status, ipd_processed,
                     ird_status, ird_processed };

struct attr_row {
    SQLINTEGER attribute;
    attr_kind kind;
    copy_in copy;
};

constexpr attr_row attr_table[] = {
    {SQL_ATTR_CURSOR_SENSITIVITY, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_CURSOR_SCROLLABLE, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_QUERY_TIMEOUT, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_MAX_ROWS, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_NOSCAN, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_MAX_LENGTH, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_ASYNC_ENABLE, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_ROW_BIND_TYPE, attr_kind::integer, copy_in::ard_bind_type},
    {SQL_ATTR_CURSOR_TYPE, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_CONCURRENCY, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_KEYSET_SIZE, attr_kind::integer, copy_in::cache},
    {SQL_ROWSET_SIZE, attr_kind::integer, copy_in::ard_rowset_size},
    {SQL_ATTR_SIMULATE_CURSOR, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_RETRIEVE_DATA, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_USE_BOOKMARKS, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_ROW_NUMBER, attr_kind::refused_hy017, copy_in::none},
    {SQL_ATTR_ENABLE_AUTO_IPD, attr_kind::integer, copy_in::cache},
    {SQL_ATTR_FETCH_BOOKMARK_PTR, attr_kind::pointer, copy_in::cache},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, attr_kind::pointer, copy_in::apd_bind_offset},
    {SQL_ATTR_PARAM_BIND_TYPE, attr_kind::integer, copy_in::apd_bind_type},
    {SQL_ATTR_PARAM_OPERATION_PTR, attr_kind::pointer, copy_in::apd_operations},
    {SQL_ATTR_PARAM_STATUS_PTR, attr_kind::pointer, copy_in::ipd_status},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, attr_kind::pointer, copy_in::ipd_processed},
    {SQL_ATTR_PARAMSET_SIZE, attr_kind::integer, copy_in::apd_array_size},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, attr_kind::pointer, copy_in::ard_bind_offset},
    {SQL_ATTR_ROW_OPERATION_PTR, attr_kind::pointer, copy_in::ard_operations},
    {SQL_ATTR_ROW_STATUS_PTR, attr_kind::pointer, copy_in::ird_status},
    {SQL_ATTR_ROWS_FETCHED_PTR, attr_kind::pointer, copy_in::ird_processed},
    {SQL_ATTR_ROW_ARRAY_SIZE, attr_kind::integer, copy_in::ard_array_size},
    {SQL_ATTR_IMP_ROW_DESC, attr_kind::refused_hy017, copy_in::none},
    {SQL_ATTR_IMP_PARAM_DESC, attr_kind::refused_hy017, copy_in::none},
    {SQL_ATTR_METADATA_ID, attr_kind::integer, copy_in::cache},
};

constexpr long NATIVE_BINARY_LENGTH = 21;
constexpr long NATIVE_DRIVER_POINTER = 23;
constexpr long NATIVE_NO_REMOTE_DESC = 22;
constexpr std::int32_t BOOKMARK_SIZE_PARAMETER = 2;

const attr_row *find_row(SQLINTEGER attribute)
{
    for (const attr_row &r : attr_table)
        if (r.attribute == attribute)
            return &r;
    return nullptr;
}

bool ignored(const client_dbc *dbc, SQLINTEGER attribute)
{
    const int n = dbc->ignored_stmt_attr_count < DBC_IGNORED_STMT_ATTRS ? dbc->ignored_stmt_attr_count
                                                                         : DBC_IGNORED_STMT_ATTRS;
    for (int i = 0; i < n; ++i)
        if (dbc->ignored_stmt_attrs[i] == attribute)
            return true;
    return false;
}

bool is_size(copy_in c)
{
    return c == copy_in::ard_array_size || c == copy_in::ard_rowset_size || c == copy_in::apd_array_size;
}

void keep_copy(client_stmt *stmt, SQLINTEGER attribute, copy_in copy, SQLPOINTER value)
{
    const auto word = reinterpret_cast<std::uintptr_t>(value);
    client_desc *apd = kivc_desc(stmt->apd), *ard = kivc_desc(stmt->ard);
    client_desc *ipd = kivc_desc(stmt->ipd), *ird = kivc_desc(stmt->ird);
    switch (copy) {
    case copy_in::none: break;
    case copy_in::cache:
        if (const int w = kiv_attr_cache_word(attribute); w >= 0)
            stmt->attr_cache[w] = word;
        break;
    case copy_in::ard_bind_type: ard->bind_type = static_cast<std::int32_t>(word); break;
    case copy_in::ard_rowset_size: ard->rowset_size = static_cast<std::int32_t>(word); break;
    case copy_in::ard_array_size: ard->array_size = static_cast<std::int32_t>(word); break;
    case copy_in::ard_bind_offset: ard->bind_offset_ptr = static_cast<SQLLEN *>(value); break;
    case copy_in::ard_operations: ard->array_status_ptr = static_cast<SQLUSMALLINT *>(value); break;
    case copy_in::apd_bind_offset: apd->bind_offset_ptr = static_cast<SQLLEN *>(value); break;
    case copy_in::apd_bind_type: apd->bind_type = static_cast<std::int32_t>(word); break;
    case copy_in::apd_operations: apd->array_status_ptr = static_cast<SQLUSMALLINT *>(value); break;
    case copy_in::apd_array_size: apd->array_size = static_cast<std::int32_t>(word); break;
    case copy_in::ipd_status: ipd->array_status_ptr = static_cast<SQLUSMALLINT *>(value); break;
    case copy_in::ipd_processed: ipd->rows_processed_ptr = static_cast<SQLULEN *>(value); break;
    case copy_in::ird_status: ird->array_status_ptr = static_cast<SQLUSMALLINT *>(value); break;
    case copy_in::ird_processed: ird->rows_processed_ptr = static_cast<SQLULEN *>(value); break;
    }
}

SQLRETURN not_built(client_stmt *stmt, const char *name = "SQLSetStmtAttr")
{
    return kivc_stmt_fail(stmt, "HYC00", 0, "Optional feature not implemented (%s)", name);
}

// The client copy of a pointer attribute.
SQLPOINTER read_copy(const client_stmt *stmt, SQLINTEGER attribute, copy_in copy)
{
    const client_desc *apd = kivc_desc(stmt->apd), *ard = kivc_desc(stmt->ard);
    const client_desc *ipd = kivc_desc(stmt->ipd), *ird = kivc_desc(stmt->ird);
    switch (copy) {
    case copy_in::cache: {
        const int w = kiv_attr_cache_word(attribute);
        return w >= 0 ? reinterpret_cast<SQLPOINTER>(stmt->attr_cache[w]) : nullptr;
    }
    case copy_in::ard_bind_offset: return ard->bind_offset_ptr;
    case copy_in::ard_operations: return ard->array_status_ptr;
    case copy_in::apd_bind_offset: return apd->bind_offset_ptr;
    case copy_in::apd_operations: return apd->array_status_ptr;
    case copy_in::ipd_status: return ipd->array_status_ptr;
    case copy_in::ipd_processed: return ipd->rows_processed_ptr;
    case copy_in::ird_status: return ird->array_status_ptr;
    case copy_in::ird_processed: return ird->rows_processed_ptr;
    default: return nullptr;
    }
}

// The statement attributes whose values are SQLUINTEGER; every other
// integer attribute of the table is an SQLULEN.
bool four_byte_attribute(SQLINTEGER attribute)
{
    return attribute == SQL_ATTR_CURSOR_SCROLLABLE || attribute == SQL_ATTR_CURSOR_SENSITIVITY ||
           attribute == SQL_ATTR_ENABLE_AUTO_IPD || attribute == SQL_ATTR_METADATA_ID;
}

bool descriptor_attribute(SQLINTEGER attribute)
{
    return attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC ||
           attribute == SQL_ATTR_IMP_ROW_DESC || attribute == SQL_ATTR_IMP_PARAM_DESC;
}

// The client descriptor of dbc that holds the server's descriptor remote.
client_desc *client_descriptor(const client_dbc *dbc, std::uint32_t remote)
{
    for (client_desc *d = dbc->first_descriptor; d && remote != 0; d = d->next)
        if (d->remote == remote)
            return d;
    return nullptr;
}

// SQL_ATTR_APP_ROW_DESC and SQL_ATTR_APP_PARAM_DESC: the checks in their
// order, the server's descriptor sent (0 for none), then the given
// descriptor, or the statement's own for none, becomes the current one; the
// implicit IRD or IPD grows to the given one's records, as each bound record
// is paired with the implementation record of its number.
SQLRETURN set_app_descriptor(client_stmt *stmt, client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER value,
                             SQLINTEGER string_length)
{
    const bool rows = attribute == SQL_ATTR_APP_ROW_DESC;
    client_desc *given = kivc_desc(value);
    if (given) {
        if (kivc_chk_handle(KIVC_HANDLE_DESC, given) != 0)
            return kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");
        if (given->remote == 0)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_NO_REMOTE_DESC,
                                  "General error: Internal client error (SetStmtAttr)");
        const bool user = !given->statement && given->alloc_type != DESC_ALLOC_IMPLICIT;
        if (user && given->connection != dbc)
            return kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");
        if (!user && given != (rows ? stmt->implicit_ard : stmt->implicit_apd))
            return kivc_stmt_fail(stmt, "HY017", 0, "Invalid use of an automatically allocated descriptor handle");
    }
    const SQLRETURN rc =
        sql_set_stmt_attr_handle(dbc->rpc, stmt->peer.remote, attribute, given ? given->remote : 0, string_length);
    if (!kivc_ok(rc))
        return rc;
    (rows ? stmt->ard : stmt->apd) = given ? given : (rows ? stmt->implicit_ard : stmt->implicit_apd);
    client_desc *implementation = kivc_desc(rows ? stmt->implicit_ird : stmt->implicit_ipd);
    if (given && given->allocated_records > 0 && !kivc_expand_desc_recs(implementation, given->allocated_records))
        return kivc_no_memory(stmt);
    return rc;
}

}  // namespace

SQLRETURN kiv_SQLSetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (ignored(dbc, attribute)) {
        if (kivlog_on(KIVLOG_ATTR))
            log_msg("\tBlocking attribute\n");
        return SQL_SUCCESS;
    }
    if (attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC)
        return set_app_descriptor(stmt, dbc, attribute, value, string_length);
    const attr_row *row = find_row(attribute);
    attr_kind kind = row ? row->kind : attr_kind::other;
    if (!row) {
        if (string_length == SQL_IS_INTEGER || string_length == SQL_IS_UINTEGER)
            kind = attr_kind::integer;
        else if (string_length == SQL_IS_POINTER)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_DRIVER_POINTER,
                                  "General error: Driver specific SQL_POINTER valuenot supported (SetStmtAttr)");
        else if (string_length <= -7 && string_length >= -99)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_BINARY_LENGTH,
                                  "General error: Invalid binary length (SetStmtAttr)");
    }
    if (kind == attr_kind::refused_hy017)
        return kivc_stmt_fail(stmt, "HY017", 0, "Invalid use of an automatically allocated descriptor handle");
    if (kind == attr_kind::other)
        return not_built(stmt);

    const auto word = reinterpret_cast<std::uintptr_t>(value);
    // The sizes are 32-bit rows on the wire and in the records.
    if (row && is_size(row->copy) && word > static_cast<std::uintptr_t>(std::numeric_limits<std::int32_t>::max()))
        return kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");

    SQLRETURN rc;
    if (kind == attr_kind::pointer) {
        if (attribute == SQL_ATTR_FETCH_BOOKMARK_PTR) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("\tInforming the server max bookmark size is %ld\n", static_cast<long>(dbc->max_bookmark_size));
            rc = set_config_param(dbc->rpc, dbc->remote_connection, BOOKMARK_SIZE_PARAMETER, dbc->max_bookmark_size,
                                  0, nullptr);
            if (!kivc_ok(rc))
                return rc;
        }
        rc = sql_set_stmt_attr_integer(dbc->rpc, stmt->peer.remote, attribute, value ? 1 : 0, string_length);
    } else {
        rc = sql_set_stmt_attr_integer(dbc->rpc, stmt->peer.remote, attribute, static_cast<SQLLEN>(word),
                                       string_length);
    }
    if (!kivc_ok(rc)) {
        if (attribute != SQL_ATTR_PARAM_STATUS_PTR)
            return rc;
        // The server's driver has no status array: SQLExecute fills it here.
        dbc->option_flags |= DBC_OPT_NO_PARAM_STATUS_PTR;
        rc = SQL_SUCCESS;
    }
    if (row)
        keep_copy(stmt, attribute, row->copy, value);
    if (attribute == SQL_ATTR_ROW_BIND_OFFSET_PTR)
        return SQL_SUCCESS;
    // With a block size the block fetch fills the status array itself; the
    // address is kept first, as the served rows write through it.
    if (attribute == SQL_ATTR_ROW_STATUS_PTR && (stmt->flags & STMT_BLOCK_SIZE_SET))
        return SQL_SUCCESS;
    return rc;
}

SQLRETURN kiv_SQLGetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER *string_length)
{
    (void)string_length;  // the kinds answered here are of fixed size
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (!value)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    if (descriptor_attribute(attribute)) {
        std::uint32_t remote = 0;
        const SQLRETURN rc = sql_get_stmt_attr_handle(dbc->rpc, stmt->peer.remote, attribute, &remote);
        if (!kivc_ok(rc))
            return rc;
        client_desc *d = client_descriptor(dbc, remote);
        if (!d)
            return kivc_stmt_fail(stmt, "HY000", KIVC_NATIVE_INTERNAL,
                                  "General error: locating internal descriptor (SQLGetStmtAttr)");
        *static_cast<SQLHDESC *>(value) = d;
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLGetStmtAttr()=%d\t(%p)\n", rc, static_cast<void *>(d));
        return rc;
    }
    const attr_row *row = find_row(attribute);
    if (row && row->kind == attr_kind::pointer) {
        SQLPOINTER address = read_copy(stmt, attribute, row->copy);
        *static_cast<SQLPOINTER *>(value) = address;
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLGetStmtAttr()=0\t(%p)\n", address);
        return SQL_SUCCESS;
    }
    // SQL_ATTR_ROW_NUMBER is read like the integers of the table; an
    // attribute outside it is an integer when the application says so.
    const bool integer = row ? row->kind == attr_kind::integer || attribute == SQL_ATTR_ROW_NUMBER
                             : buffer_length == SQL_IS_INTEGER || buffer_length == SQL_IS_UINTEGER;
    if (!integer)
        return not_built(stmt, "SQLGetStmtAttr");
    SQLLEN got = 0;
    const SQLRETURN rc = sql_get_stmt_attr_integer(dbc->rpc, stmt->peer.remote, attribute, &got);
    if (!kivc_ok(rc))
        return rc;
    if (!row || four_byte_attribute(attribute))
        *static_cast<SQLUINTEGER *>(value) = static_cast<SQLUINTEGER>(got);
    else
        *static_cast<SQLULEN *>(value) = static_cast<SQLULEN>(got);
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-SQLGetStmtAttr()=%d\t(0X%lx)\n", rc, static_cast<unsigned long>(got));
    return rc;
}
