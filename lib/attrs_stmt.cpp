// Statement attributes (attrs_stmt.h): the workers of SQLSetStmtAttr and
// SQLGetStmtAttr, also called by the ODBC 2 statement options and the block
// fetch.
#include "attrs_stmt.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "client_diag.h"
#include "descriptor_records.h"
#include "handle_registry.h"
#include "kiv_names.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

// How a value travels, or why this side refuses it without a remote call.
enum class attr_kind : std::uint8_t {
    integer,     // the number itself
    pointer,     // an application address: the server learns only whether one is set
    descriptor,  // a descriptor handle, the server's one on the wire
    handle,      // a driver-specific address, read as the server's 32-bit answer
    string,
    binary,
    automatic,       // refused: HY017, an automatically allocated descriptor or a read-only attribute
    driver_pointer,  // refused: HY000 native 23
    binary_length,   // refused: HY000 native 21
    bad_length,      // refused: HY090
};

// Where the client keeps an attribute after the server took it.
enum class copy_in { none, cache, ard_bind_type, ard_rowset_size, ard_array_size, ard_bind_offset, ard_operations,
                     apd_bind_offset, apd_bind_type, apd_operations, apd_array_size, ipd_status, ipd_processed,
                     ird_status, ird_processed, current_ard, current_apd };

struct attr_row {
    SQLINTEGER attribute;
    attr_kind set, get;
    copy_in copy;
};

constexpr attr_kind INTEGER = attr_kind::integer, POINTER = attr_kind::pointer, DESCRIPTOR = attr_kind::descriptor,
                    AUTOMATIC = attr_kind::automatic;

constexpr attr_row attr_table[] = {
    {SQL_ATTR_CURSOR_SENSITIVITY, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_CURSOR_SCROLLABLE, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_QUERY_TIMEOUT, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_MAX_ROWS, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_NOSCAN, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_MAX_LENGTH, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_ASYNC_ENABLE, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_ROW_BIND_TYPE, INTEGER, INTEGER, copy_in::ard_bind_type},
    {SQL_ATTR_CURSOR_TYPE, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_CONCURRENCY, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_KEYSET_SIZE, INTEGER, INTEGER, copy_in::cache},
    {SQL_ROWSET_SIZE, INTEGER, INTEGER, copy_in::ard_rowset_size},
    {SQL_ATTR_SIMULATE_CURSOR, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_RETRIEVE_DATA, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_USE_BOOKMARKS, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_ROW_NUMBER, AUTOMATIC, INTEGER, copy_in::none},
    {SQL_ATTR_ENABLE_AUTO_IPD, INTEGER, INTEGER, copy_in::cache},
    {SQL_ATTR_FETCH_BOOKMARK_PTR, POINTER, POINTER, copy_in::cache},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, POINTER, POINTER, copy_in::apd_bind_offset},
    {SQL_ATTR_PARAM_BIND_TYPE, INTEGER, INTEGER, copy_in::apd_bind_type},
    {SQL_ATTR_PARAM_OPERATION_PTR, POINTER, POINTER, copy_in::apd_operations},
    {SQL_ATTR_PARAM_STATUS_PTR, POINTER, POINTER, copy_in::ipd_status},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, POINTER, POINTER, copy_in::ipd_processed},
    {SQL_ATTR_PARAMSET_SIZE, INTEGER, INTEGER, copy_in::apd_array_size},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, POINTER, POINTER, copy_in::ard_bind_offset},
    {SQL_ATTR_ROW_OPERATION_PTR, POINTER, POINTER, copy_in::ard_operations},
    {SQL_ATTR_ROW_STATUS_PTR, POINTER, POINTER, copy_in::ird_status},
    {SQL_ATTR_ROWS_FETCHED_PTR, POINTER, POINTER, copy_in::ird_processed},
    {SQL_ATTR_ROW_ARRAY_SIZE, INTEGER, INTEGER, copy_in::ard_array_size},
    {SQL_ATTR_APP_ROW_DESC, DESCRIPTOR, DESCRIPTOR, copy_in::current_ard},
    {SQL_ATTR_APP_PARAM_DESC, DESCRIPTOR, DESCRIPTOR, copy_in::current_apd},
    {SQL_ATTR_IMP_ROW_DESC, AUTOMATIC, DESCRIPTOR, copy_in::none},
    {SQL_ATTR_IMP_PARAM_DESC, AUTOMATIC, DESCRIPTOR, copy_in::none},
    {SQL_ATTR_METADATA_ID, INTEGER, INTEGER, copy_in::cache},
};

// An attribute outside the table (SQL_GET_BOOKMARK, the drivers' own) takes
// its kind from the length argument, as ODBC has applications say it for
// driver-specific attributes. Every length falls in one row. A get has no
// SQL_NTS or other negative capacity of a text: the driver would be told
// to write into a buffer it cannot size.
struct length_row {
    SQLINTEGER low, high;
    attr_kind set, get;
};

constexpr length_row length_table[] = {
    {SQL_IS_INTEGER, SQL_IS_UINTEGER, INTEGER, INTEGER},
    {SQL_IS_POINTER, SQL_IS_POINTER, attr_kind::driver_pointer, attr_kind::handle},
    {SQL_NTS, SQL_NTS, attr_kind::string, attr_kind::bad_length},
    {0, std::numeric_limits<SQLINTEGER>::max(), attr_kind::string, attr_kind::string},
    {std::numeric_limits<SQLINTEGER>::min(), SQL_LEN_BINARY_ATTR_OFFSET, attr_kind::binary, attr_kind::binary},
    {SQL_LEN_BINARY_ATTR_OFFSET + 1, SQL_IS_USMALLINT, attr_kind::binary_length, attr_kind::bad_length},
    // SQL_NULL_DATA and SQL_DATA_AT_EXEC name no kind of value.
    {SQL_DATA_AT_EXEC, SQL_NULL_DATA, attr_kind::bad_length, attr_kind::bad_length},
};

constexpr std::int32_t BOOKMARK_SIZE_PARAMETER = 2;

struct resolved {
    attr_kind kind;
    const attr_row *row;  // none outside the table
};

resolved classify(SQLINTEGER attribute, SQLINTEGER length, bool set)
{
    for (const attr_row &r : attr_table)
        if (r.attribute == attribute)
            return {set ? r.set : r.get, &r};
    for (const length_row &l : length_table)
        if (length >= l.low && length <= l.high)
            return {set ? l.set : l.get, nullptr};
    return {attr_kind::bad_length, nullptr};
}

// The local refusals of both directions; SQL_SUCCESS for a kind that is sent.
SQLRETURN refuse(client_stmt *stmt, attr_kind kind)
{
    switch (kind) {
    case attr_kind::automatic:
        return kivc_stmt_fail(stmt, "HY017", 0, "Invalid use of an automatically allocated descriptor handle");
    case attr_kind::driver_pointer:
        return kivc_stmt_fail(stmt, "HY000", KIVC_NATIVE_POINTER_ATTR,
                              "General error: Driver specific SQL_POINTER valuenot supported (SetStmtAttr)");
    case attr_kind::binary_length:
        return kivc_stmt_fail(stmt, "HY000", KIVC_NATIVE_BAD_BINARY_LENGTH,
                              "General error: Invalid binary length (SetStmtAttr)");
    case attr_kind::bad_length:
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    default:
        return SQL_SUCCESS;
    }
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

// A descriptor handle given for the ARD or APD, checked in this order: a
// descriptor at all, one the server knows, a user descriptor of this
// connection or this statement's own implicit descriptor of that role.
SQLRETURN check_descriptor(client_stmt *stmt, const client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER value)
{
    auto *desc = kivc_desc(value);
    if (kivc_chk_handle(KIVC_HANDLE_DESC, desc) != 0)
        return kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");
    if (desc->remote == 0)
        return kivc_stmt_fail(stmt, "HY000", KIVC_NATIVE_NO_REMOTE_DESC,
                              "General error: Internal client error (SetStmtAttr)");
    if (!desc->statement && desc->alloc_type != DESC_ALLOC_IMPLICIT)
        return desc->connection == dbc ? SQL_SUCCESS : kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");
    const void *own = attribute == SQL_ATTR_APP_ROW_DESC ? stmt->implicit_ard : stmt->implicit_apd;
    if (desc != own)
        return kivc_stmt_fail(stmt, "HY017", 0, "Invalid use of an automatically allocated descriptor handle");
    return SQL_SUCCESS;
}

// The given descriptor, or for none the statement's own, becomes the current
// ARD or APD. The implicit IRD or IPD grows to the given one's records: a
// transfer pairs each bound record with the implementation record of its
// number.
SQLRETURN make_current(client_stmt *stmt, bool rows, client_desc *given)
{
    void *&slot = rows ? stmt->ard : stmt->apd;
    slot = given ? given : (rows ? stmt->implicit_ard : stmt->implicit_apd);
    client_desc *implementation = kivc_desc(rows ? stmt->implicit_ird : stmt->implicit_ipd);
    if (given && given->allocated_records > 0 && !kivc_expand_desc_recs(implementation, given->allocated_records))
        return kivc_no_memory(stmt);
    return SQL_SUCCESS;
}

SQLRETURN keep_copy(client_stmt *stmt, SQLINTEGER attribute, copy_in copy, SQLPOINTER value)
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
    case copy_in::current_ard: return make_current(stmt, true, kivc_desc(value));
    case copy_in::current_apd: return make_current(stmt, false, kivc_desc(value));
    }
    return SQL_SUCCESS;
}

// The bytes of a string or binary value: a text with SQL_NTS goes with its
// terminator, so that the server can find its end.
std::int32_t value_bytes(attr_kind kind, const char *value, SQLINTEGER length)
{
    if (kind == attr_kind::binary)
        return SQL_LEN_BINARY_ATTR(length);
    return length == SQL_NTS ? static_cast<std::int32_t>(std::strlen(value) + 1) : length;
}

SQLRETURN send_value(client_stmt *stmt, client_dbc *dbc, SQLINTEGER attribute, attr_kind kind, SQLPOINTER value,
                     SQLINTEGER length)
{
    const std::uint32_t remote = stmt->peer.remote;
    switch (kind) {
    case attr_kind::pointer:
        if (attribute == SQL_ATTR_FETCH_BOOKMARK_PTR) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("\tInforming the server max bookmark size is %ld\n", static_cast<long>(dbc->max_bookmark_size));
            const SQLRETURN rc = set_config_param(dbc->rpc, dbc->remote_connection, BOOKMARK_SIZE_PARAMETER,
                                                  dbc->max_bookmark_size, 0, nullptr);
            if (!kivc_ok(rc))
                return rc;
        }
        return sql_set_stmt_attr_integer(dbc->rpc, remote, attribute, value ? 1 : 0, length);
    case attr_kind::descriptor:
        return sql_set_stmt_attr_handle(dbc->rpc, remote, attribute, value ? kivc_desc(value)->remote : 0, length);
    case attr_kind::string:
    case attr_kind::binary: {
        const char *bytes = static_cast<const char *>(value);
        return sql_set_stmt_attr_strbin(dbc->rpc, remote, attribute, value_bytes(kind, bytes, length), bytes, length);
    }
    default:
        return sql_set_stmt_attr_integer(dbc->rpc, remote, attribute,
                                         static_cast<SQLLEN>(reinterpret_cast<std::uintptr_t>(value)), length);
    }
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

// The client descriptor of dbc that holds the server's descriptor remote.
client_desc *client_descriptor(const client_dbc *dbc, std::uint32_t remote)
{
    for (client_desc *d = dbc->first_descriptor; d && remote != 0; d = d->next)
        if (d->remote == remote)
            return d;
    return nullptr;
}

SQLRETURN get_descriptor(client_stmt *stmt, client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER value)
{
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

// A driver-specific address: the serving process's answer, which names
// nothing in this one, at the width of an address.
SQLRETURN get_handle(client_stmt *stmt, client_dbc *dbc, SQLINTEGER attribute, SQLPOINTER value)
{
    std::uint32_t answer = 0;
    const SQLRETURN rc = sql_get_stmt_attr_handle(dbc->rpc, stmt->peer.remote, attribute, &answer);
    if (!kivc_ok(rc))
        return rc;
    const auto address = reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(answer));
    *static_cast<SQLPOINTER *>(value) = address;
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-SQLGetStmtAttr()=%d\t(%p)\n", rc, address);
    return rc;
}

// A text into buffer_length bytes, or binary data into -(buffer_length +
// 100); without a buffer only the length comes back.
SQLRETURN get_bytes(client_stmt *stmt, client_dbc *dbc, SQLINTEGER attribute, attr_kind kind, SQLPOINTER value,
                    SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    const bool text = kind == attr_kind::string;
    std::int32_t capacity = !value ? 0 : text ? buffer_length : SQL_LEN_BINARY_ATTR(buffer_length);
    char *out = static_cast<char *>(value);
    const SQLRETURN rc =
        text ? sql_get_stmt_attr_string(dbc->rpc, stmt->peer.remote, attribute, &capacity, out, buffer_length,
                                        string_length)
             : sql_get_stmt_attr_binary(dbc->rpc, stmt->peer.remote, attribute, &capacity, out, buffer_length,
                                        string_length);
    if (kivc_ok(rc) && kivlog_on(KIVLOG_EXIT)) {
        if (!text)
            log_msg("-SQLGetStmtAttr()=%d\t(<binary data>)\n", rc);
        else if (!string_length)
            log_msg("-SQLGetStmtAttr()=%d\t(**INCONSISTENT**)\n", rc);
        else
            log_msg("-SQLGetStmtAttr()=%d\t(%.63s)\n", rc, out && capacity > 0 ? out : "");
    }
    return rc;
}

SQLRETURN get_integer(client_stmt *stmt, client_dbc *dbc, SQLINTEGER attribute, bool in_table, SQLPOINTER value)
{
    SQLLEN got = 0;
    const SQLRETURN rc = sql_get_stmt_attr_integer(dbc->rpc, stmt->peer.remote, attribute, &got);
    if (!kivc_ok(rc))
        return rc;
    if (!in_table || four_byte_attribute(attribute))
        *static_cast<SQLUINTEGER *>(value) = static_cast<SQLUINTEGER>(got);
    else
        *static_cast<SQLULEN *>(value) = static_cast<SQLULEN>(got);
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-SQLGetStmtAttr()=%d\t(0X%lx)\n", rc, static_cast<unsigned long>(got));
    return rc;
}

}  // namespace

SQLRETURN kiv_SQLSetStmtAttr(client_stmt *stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length)
{
    if (kivlog_on(KIVLOG_ENTRY))
        log_stmt_attr(attribute, value, 1);  // the attribute named, after the entry line
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (ignored(dbc, attribute)) {
        if (kivlog_on(KIVLOG_ATTR))
            log_msg("\tBlocking attribute\n");
        return SQL_SUCCESS;
    }
    const resolved r = classify(attribute, string_length, true);
    if (const SQLRETURN refused = refuse(stmt, r.kind); refused != SQL_SUCCESS)
        return refused;
    if (r.kind == attr_kind::descriptor && value) {
        if (const SQLRETURN rc = check_descriptor(stmt, dbc, attribute, value); rc != SQL_SUCCESS)
            return rc;
    }
    if ((r.kind == attr_kind::string || r.kind == attr_kind::binary) && !value)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    // The sizes are 32-bit rows on the wire and in the records.
    if (r.row && is_size(r.row->copy) &&
        reinterpret_cast<std::uintptr_t>(value) > static_cast<std::uintptr_t>(std::numeric_limits<std::int32_t>::max()))
        return kivc_stmt_fail(stmt, "HY024", 0, "Invalid attribute value");

    SQLRETURN rc = send_value(stmt, dbc, attribute, r.kind, value, string_length);
    if (!kivc_ok(rc)) {
        if (attribute != SQL_ATTR_PARAM_STATUS_PTR)
            return rc;
        // The server's driver has no status array: SQLExecute fills it here.
        dbc->option_flags |= DBC_OPT_NO_PARAM_STATUS_PTR;
        rc = SQL_SUCCESS;
    }
    if (r.row) {
        if (const SQLRETURN kept = keep_copy(stmt, attribute, r.row->copy, value); kept != SQL_SUCCESS)
            return kept;
    }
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
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    const resolved r = classify(attribute, buffer_length, false);
    if (const SQLRETURN refused = refuse(stmt, r.kind); refused != SQL_SUCCESS)
        return refused;
    const bool sized = r.kind == attr_kind::string || r.kind == attr_kind::binary;
    if (!value && !sized)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    switch (r.kind) {
    case attr_kind::pointer: {
        SQLPOINTER address = read_copy(stmt, attribute, r.row->copy);
        *static_cast<SQLPOINTER *>(value) = address;
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLGetStmtAttr()=0\t(%p)\n", address);
        return SQL_SUCCESS;
    }
    case attr_kind::descriptor: return get_descriptor(stmt, dbc, attribute, value);
    case attr_kind::handle: return get_handle(stmt, dbc, attribute, value);
    case attr_kind::string:
    case attr_kind::binary: return get_bytes(stmt, dbc, attribute, r.kind, value, buffer_length, string_length);
    default: return get_integer(stmt, dbc, attribute, r.row != nullptr, value);
    }
}
