// SQLFetch, SQLFetchScroll and SQLExtendedFetch (fetch.h): one remote
// fetch, then the transfers of the rowset.
//
// A warning of the fetch is copied from the server at once: the transfers
// that follow would otherwise leave the application only their own
// diagnostics to read. At the end of the result set the output parameters
// of a procedure call come back, since only then does the driver have them.
//
// A statement with a block size and nothing bound fetches whole blocks into
// the block-fetch cache and is served from it one row at a time
// (block_cache.h); the application then binds nothing, so there is nothing
// to scatter beyond the row's count and status. Such a statement's cursor is
// forward-only and the server's cursor stands at the end of the block: only
// SQL_FETCH_NEXT can be served, from the block.
//
// No count from the server makes the client scatter or report more rows than
// the rowset holds, and the rows of a rowset past those the driver fetched
// (as far as the application counts them) keep what the application had
// there. At the end of the result set the
// application's count and statuses get what the driver wrote into the
// server's (none fetched), as they would from the driver itself.
#include "fetch.h"

#include <cstdint>
#include <limits>

#include "block_cache.h"
#include "client_diag.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "server_diags.h"
#include "transfer_columns.h"
#include "transfer_params.h"
#include "transfer_support.h"

namespace {

constexpr std::int32_t LAST_FETCH_SQLFETCH = 1;
constexpr std::int32_t LAST_FETCH_EXTENDED = 2;
constexpr std::int32_t LAST_FETCH_SCROLL = 3;

constexpr long NATIVE_BOOKMARK_LENGTH = 5;
constexpr long NATIVE_DESCRIPTOR = 5;

bool valid_orientation(SQLUSMALLINT orientation)
{
    switch (orientation) {
    case SQL_FETCH_NEXT:
    case SQL_FETCH_FIRST:
    case SQL_FETCH_LAST:
    case SQL_FETCH_PRIOR:
    case SQL_FETCH_ABSOLUTE:
    case SQL_FETCH_RELATIVE:
    case SQL_FETCH_BOOKMARK: return true;
    default: return false;
    }
}

SQLRETURN fetch_type_out_of_range(client_stmt *stmt)
{
    kivc_post(&stmt->diag, kivc_server_name(kivc_stmt_dbc(stmt)), DIAG_ODBC_3_0, "HY106", 0, "Fetch type out of range");
    return SQL_ERROR;
}

SQLRETURN invalid_bookmark(client_stmt *stmt)
{
    kivc_post(&stmt->diag, kivc_server_name(kivc_stmt_dbc(stmt)), DIAG_ODBC_3_0, "HY111", 0, "Invalid bookmark value");
    return SQL_ERROR;
}

// The wire carries a fetch offset in 32 bits; an offset beyond them names a
// row past either end of any result set the wire can count, as the clamped
// one does.
std::int32_t wire_offset(SQLLEN offset)
{
    if (offset > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (offset < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(offset);
}

// A rows-fetched count held to the rowset it counts.
SQLULEN within_rowset(SQLULEN rows, std::int32_t rowset)
{
    const auto limit = static_cast<SQLULEN>(rowset > 1 ? rowset : 1);
    return rows < limit ? rows : limit;
}

// After the last row: the parameter results of a procedure call.
void parameters_at_end(client_stmt *stmt, client_dbc *dbc)
{
    client_desc *ipd = kivc_desc(stmt->ipd);
    if (ipd->array_status_ptr)
        fetch_parameter_status_array(stmt, dbc);
    if (ipd->rows_processed_ptr)
        kivc_fetch_rows_processed(dbc, stmt, nullptr, ipd->rows_processed_ptr);
    if (!(stmt->flags & STMT_NO_OUTPUT_BOUND_PARAMETERS))
        fetch_bound_parameters(stmt, dbc);
}

// The rows the driver fetched into an SQLFetch or SQLFetchScroll rowset,
// held to it. The server counts them only for an application that does
// (it has a count buffer only then): otherwise the whole rowset.
SQLRETURN fetched_rows(client_stmt *stmt, client_dbc *dbc, SQLULEN *rows)
{
    const std::int32_t rowset = kivc_desc(stmt->ard)->array_size;
    *rows = within_rowset(~SQLULEN{0}, rowset);
    if (!kivc_desc(stmt->ird)->rows_processed_ptr)
        return SQL_SUCCESS;
    const SQLRETURN counted = kivc_fetch_rows_processed(dbc, stmt, rows, nullptr);
    *rows = within_rowset(*rows, rowset);
    return counted;
}

// After SQL_NO_DATA of SQLFetch or SQLFetchScroll: the count and statuses
// the driver left for the empty rowset. Their results do not change the
// fetch's.
void rowset_at_end(client_stmt *stmt, client_dbc *dbc)
{
    client_desc *ird = kivc_desc(stmt->ird);
    SQLULEN rows = 0;
    if (ird->rows_processed_ptr && kivc_ok(fetched_rows(stmt, dbc, &rows)))
        *ird->rows_processed_ptr = rows;
    if (ird->array_status_ptr)
        fetch_row_status_array(stmt, dbc);
}

}  // namespace

SQLRETURN kiv_SQLFetch(client_stmt *stmt)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (!(stmt->flags & STMT_BLOCK_MODE))
        kivc_block_decide(stmt, BLOCK_BY_FETCH);
    if (stmt->flags & STMT_BLOCK_MODE) {
        kivc_desc(stmt->ird)->extended_fetch_status = nullptr;
        const SQLRETURN served = kivc_block_fetch(stmt, BLOCK_BY_FETCH, SQL_FETCH_NEXT, 0, nullptr, nullptr);
        if (served == SQL_NO_DATA)
            parameters_at_end(stmt, dbc);
        return served;
    }
    const SQLRETURN rc = sql_fetch(dbc->rpc, stmt->peer.remote);
    stmt->last_fetch_call = LAST_FETCH_SQLFETCH;
    if (rc == SQL_SUCCESS_WITH_INFO)
        retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.remote);
    client_desc *ird = kivc_desc(stmt->ird);
    if (rc == SQL_NO_DATA) {
        rowset_at_end(stmt, dbc);
        parameters_at_end(stmt, dbc);
    }
    if (!kivc_ok(rc)) {
        stmt->rows_in_block = 0;
        stmt->block_cursor = -1;
        return rc;
    }
    ird->extended_fetch_status = nullptr;
    SQLULEN rows = 0;
    const SQLRETURN counted = fetched_rows(stmt, dbc, &rows);
    if (!kivc_ok(counted)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLFetch()=%d (fetch_rows_processed failed)\n", counted);
        return counted;
    }
    if (ird->rows_processed_ptr) {
        stmt->rows_in_block = static_cast<std::int32_t>(rows);
        *ird->rows_processed_ptr = rows;
    }
    if (ird->array_status_ptr) {
        const SQLRETURN statuses = fetch_row_status_array(stmt, dbc);
        if (!kivc_ok(statuses))
            return statuses;
    }
    const SQLRETURN moved = fetch_bound_columns(stmt, dbc, rows);
    return moved == SQL_SUCCESS ? rc : moved;
}

namespace {

// The application's bookmark to the server's fetch-bookmark buffer, as many
// bytes as the server's bookmark column holds: a length outside 1 to the
// size the server was told is no bookmark of this connection's. A driver
// that fetches by bookmark but will not describe column 0 (SQLite's) gets
// a bookmark of SQL_C_BOOKMARK's size, the size its bookmarks have here.
SQLRETURN send_fetch_bookmark(client_stmt *stmt, client_dbc *dbc)
{
    const auto *bookmark = reinterpret_cast<const char *>(stmt->attr_cache[STMT_ATTR_WORD_FETCH_BOOKMARK]);
    if (!bookmark)
        return invalid_bookmark(stmt);
    std::int32_t text_length = 0;
    SQLSMALLINT written = 0;
    SQLLEN length = 0;
    SQLRETURN rc = sql_col_attribute(dbc->rpc, stmt->peer.remote, 0, SQL_DESC_OCTET_LENGTH, &text_length, nullptr, 0,
                                     &written, &length);
    if (rc == SQL_ERROR) {
        length = sizeof(SQLULEN);
        rc = SQL_SUCCESS;
    }
    if (!kivc_ok(rc))
        return kivc_stmt_fail(stmt, "HY000", NATIVE_BOOKMARK_LENGTH,
                              "General error: Unable to obtain bookmark length  (SQLFetchScroll)");
    if (length < 1 || length > dbc->max_bookmark_size)
        return invalid_bookmark(stmt);
    return synch_bookmark(dbc->rpc, stmt->peer.remote, static_cast<std::int32_t>(length), bookmark);
}

}  // namespace

SQLRETURN kiv_SQLFetchScroll(client_stmt *stmt, SQLSMALLINT orientation, SQLLEN offset)
{
    const auto asked = static_cast<SQLUSMALLINT>(orientation);
    if (!valid_orientation(asked))
        return fetch_type_out_of_range(stmt);
    if (stmt->flags & STMT_BLOCK_MODE) {
        // The block's cursor is forward-only.
        if (asked != SQL_FETCH_NEXT)
            return fetch_type_out_of_range(stmt);
        return kiv_SQLFetch(stmt);
    }
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (asked == SQL_FETCH_BOOKMARK) {
        const SQLRETURN sent = send_fetch_bookmark(stmt, dbc);
        if (!kivc_ok(sent))
            return sent;
    }
    const SQLRETURN rc = sql_fetch_scroll(dbc->rpc, stmt->peer.remote, orientation, wire_offset(offset));
    stmt->last_fetch_call = LAST_FETCH_SCROLL;
    // As SQLFetch's: the transfers that follow would clear the warning.
    if (rc == SQL_SUCCESS_WITH_INFO)
        retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.remote);
    client_desc *ird = kivc_desc(stmt->ird);
    if (rc == SQL_NO_DATA) {
        if (ird)
            rowset_at_end(stmt, dbc);
        parameters_at_end(stmt, dbc);
    }
    if (!kivc_ok(rc))
        return rc;
    if (!ird)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_DESCRIPTOR,
                              "General error: Internal descriptor invalid (SQLFetchScroll)");
    ird->extended_fetch_status = nullptr;
    SQLULEN rows = 0;
    const SQLRETURN counted = fetched_rows(stmt, dbc, &rows);
    if (!kivc_ok(counted))
        return counted;
    if (ird->rows_processed_ptr)
        *ird->rows_processed_ptr = rows;
    if (ird->array_status_ptr) {
        const SQLRETURN statuses = fetch_row_status_array(stmt, dbc);
        if (!kivc_ok(statuses))
            return statuses;
    }
    const SQLRETURN moved = fetch_bound_columns(stmt, dbc, rows);
    return moved == SQL_SUCCESS ? rc : moved;
}

SQLRETURN kiv_SQLExtendedFetch(client_stmt *stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN *row_count,
                               SQLUSMALLINT *row_status)
{
    if (!valid_orientation(orientation))
        return fetch_type_out_of_range(stmt);
    if (!(stmt->flags & STMT_BLOCK_MODE))
        kivc_block_decide(stmt, BLOCK_BY_EXTENDED_FETCH);
    if (stmt->flags & STMT_BLOCK_MODE) {
        if (orientation != SQL_FETCH_NEXT)
            return fetch_type_out_of_range(stmt);
        return kivc_block_fetch(stmt, BLOCK_BY_EXTENDED_FETCH, orientation, offset, row_count, row_status);
    }
    // SQL_FETCH_BOOKMARK's bookmark is the offset itself, which the server's
    // SQLExtendedFetch passes on: there is no fetch-bookmark buffer to send.
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    const std::int32_t rowset = kivc_desc(stmt->ard)->rowset_size;
    const std::int32_t rows_sized = rowset > 1 ? rowset : 1;
    std::int32_t status_bytes = row_status ? rows_sized * 2 : 0;
    SQLULEN rows = 0;
    const SQLRETURN rc =
        sql_extended_fetch(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(orientation), wire_offset(offset),
                           &rows, &status_bytes, reinterpret_cast<SQLSMALLINT *>(row_status));
    stmt->last_fetch_call = LAST_FETCH_EXTENDED;
    if (rc == SQL_SUCCESS_WITH_INFO)
        retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.remote);
    rows = within_rowset(rows, rowset);
    // At the end the server still gives the driver's count (and statuses).
    if (row_count && (kivc_ok(rc) || rc == SQL_NO_DATA))
        *row_count = rows;
    if (!kivc_ok(rc)) {
        stmt->rows_in_block = 0;
        stmt->block_cursor = -1;
        return rc;
    }
    stmt->rows_in_block = static_cast<std::int32_t>(rows);
    kivc_desc(stmt->ird)->extended_fetch_status = row_status;
    const SQLRETURN moved = fetch_bound_columns(stmt, dbc, rows);
    return moved == SQL_SUCCESS ? rc : moved;
}
