// SQLBindCol and SQLBindParameter (bind.h).
#include "bind.h"

#include "client_diag.h"
#include "descriptor_records.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

// Keeps the application's buffer addresses in the client's descriptor records and tells the server
// only whether pointers are set. Both calls run in the same order: check the arguments, make room
// in the two descriptors, make the remote call unless the binding differs in addresses alone, then
// write the records and settle the count. A failed check or remote call returns before the record
// is written, so the client's record and the server's binding stay in step. The records are also
// what the next call compares with to skip its remote call.
constexpr long NATIVE_IN_BLOCK_MODE = 2;

// The bookmark C types: unixODBC's SQL_C_BOOKMARK is the 8-byte SQL_C_UBIGINT
// here; the 4-byte SQL_C_ULONG of 32-bit builds and the variable-length
// SQL_C_VARBOOKMARK are taken as well.
constexpr bool bookmark_type(SQLSMALLINT t)
{
    return t == SQL_C_UBIGINT || t == SQL_C_ULONG || t == SQL_C_VARBOOKMARK;
}

// A bound record at or above COUNT raises COUNT; otherwise unbound records
// are trimmed from the top.
void settle_count(client_desc *desc, int n)
{
    // With a count of 2, binding column 5 makes it 5; binding column 1 leaves it at 2 unless the
    // top records turn out to be unbound.
    if (n > desc->count)
        desc->count = static_cast<std::int16_t>(n);
    else
        kivc_release_desc_recs(desc, 0, DESC_RELEASE_TRIM);
}

void note_passthru(bool passthru)
{
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\tPassthru:%d\n", passthru ? 1 : 0);
}

}  // namespace

// Records are indexed by column number, with 0 for the bookmark, so a bookmark binding takes the
// same path as the others once its type has passed.
SQLRETURN kiv_SQLBindCol(client_stmt *stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                         SQLLEN buffer_length, SQLLEN *length_or_indicator, int internal)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (column == 0 && !bookmark_type(c_type))
        return kivc_stmt_fail(stmt, "07006", 0, "Restricted data type attribute violation");
    if (buffer_length < 0)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    client_desc *ard = kivc_desc(stmt->ard);
    client_desc *ird = kivc_desc(stmt->ird);
    if (!kivc_expand_desc_recs(ard, column) || !kivc_expand_desc_recs(ird, column))
        return kivc_no_memory(stmt);
    // While block mode is on, the ARD holds the cache's cells, and an application's binding would
    // replace one of them; only a caller with internal set may pass.
    if ((stmt->flags & STMT_BLOCK_MODE) && !internal)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_IN_BLOCK_MODE, "General error: Already in block-fetch-mode (SQLBindCol)");

    client_desc_record *r = &ard->records[column];
    // Nothing the server was told may have changed: same type, same length, both pointers set
    // before and now. Moving a 100-byte SQL_C_CHAR buffer to a new address stays local; making it
    // 200 bytes, or passing a null pointer, goes to the server.
    const bool passthru = target && length_or_indicator && r->concise_type == c_type &&
                          r->octet_length == buffer_length && r->data_ptr && r->octet_length_ptr;
    note_passthru(passthru);
    SQLRETURN rc = SQL_SUCCESS;
    if (!passthru) {
        rc = sql_bind_col(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(column), c_type, target ? 1 : 0,
                          static_cast<SQLULEN>(buffer_length), length_or_indicator ? 1 : 0);
        if (!kivc_ok(rc)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-SQLBindCol()=SQL_ERROR (remote sql_bind_col error)\n");
            return rc;
        }
    }
    r->data_ptr = target;
    r->octet_length_ptr = r->indicator_ptr = length_or_indicator;
    r->octet_length = buffer_length;
    kivc_set_concise_type(r, c_type, DESC_TYPE_C);
    settle_count(ard, column);
    return rc;
}

// The APD record takes the application's side (address, length pointer, C type) and the IPD record
// the SQL side (direction, SQL type, size, scale), both at the parameter's own number.
SQLRETURN kiv_SQLBindParameter(client_stmt *stmt, SQLUSMALLINT parameter, SQLSMALLINT io_type, SQLSMALLINT c_type,
                               SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT decimal_digits, SQLPOINTER value,
                               SQLLEN buffer_length, SQLLEN *length_or_indicator)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (parameter == 0)
        return kivc_stmt_fail(stmt, "07009", 0, "Invalid descriptor index");
    // Posted directly because this state goes out under DIAG_ODBC_3_0; the return code then has to
    // be set separately.
    if (io_type != SQL_PARAM_INPUT && io_type != SQL_PARAM_INPUT_OUTPUT && io_type != SQL_PARAM_OUTPUT) {
        kivc_post(&stmt->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "HY105", 0, "Invalid parameter type");
        set_return_code(&stmt->diag, SQL_ERROR);
        return SQL_ERROR;
    }
    if (!value && !length_or_indicator && io_type != SQL_PARAM_OUTPUT)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    if (valid_c_type(c_type) != 0) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("%d is not a valid C type\n", c_type);
        return kivc_stmt_fail(stmt, "HY003", 0, "Invalid application buffer type");
    }
    if (valid_sql_type(sql_type) != 0)
        return kivc_stmt_fail(stmt, "HY004", 0, "Invalid SQL data type");
    client_desc *apd = kivc_desc(stmt->apd);
    client_desc *ipd = kivc_desc(stmt->ipd);
    if (!kivc_expand_desc_recs(apd, parameter) || !kivc_expand_desc_recs(ipd, parameter))
        return kivc_no_memory(stmt);

    client_desc_record *a = &apd->records[parameter];
    client_desc_record *i = &ipd->records[parameter];
    // The scale is compared too: with an old one the server's driver would
    // round the new values to it.
    const bool passthru = value && length_or_indicator && !(stmt->flags & STMT_PARAMS_RESET) &&
                          i->parameter_type == io_type && i->concise_type == sql_type && i->length == column_size &&
                          i->scale == decimal_digits && a->concise_type == c_type &&
                          a->octet_length == buffer_length && a->data_ptr && a->octet_length_ptr;
    note_passthru(passthru);
    SQLRETURN rc = SQL_SUCCESS;
    // A statement flagged STMT_PARAMS_RESET comes through here even when its records match the new
    // binding.
    if (!passthru) {
        rc = sql_bind_parameter(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(parameter), io_type, c_type,
                                sql_type, value ? 1 : 0, column_size, decimal_digits,
                                static_cast<SQLULEN>(buffer_length), length_or_indicator ? 1 : 0);
        if (!kivc_ok(rc)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-SQLBindParameter()=%d (remote call)\n", rc);
            return rc;
        }
    }
    if (io_type == SQL_PARAM_OUTPUT || io_type == SQL_PARAM_INPUT_OUTPUT)
        stmt->flags &= ~STMT_NO_OUTPUT_BOUND_PARAMETERS;
    i->parameter_type = io_type;
    kivc_set_concise_type(i, sql_type, DESC_TYPE_SQL);
    i->length = column_size;
    // Only 16 bits remain here, 4464 for a size of 70000, so the comparison above uses length,
    // which holds the full size.
    i->precision = static_cast<std::int16_t>(column_size);
    i->scale = decimal_digits;
    a->data_ptr = value;
    a->octet_length_ptr = a->indicator_ptr = length_or_indicator;
    a->octet_length = buffer_length;
    kivc_set_concise_type(a, c_type, DESC_TYPE_C);
    // The IPD follows the APD: its records describe the bound parameters
    // and hold no pointers by which they could be trimmed themselves.
    settle_count(apd, parameter);
    kivc_release_desc_recs(ipd, apd->count, DESC_RELEASE_ABOVE);
    return rc;
}
