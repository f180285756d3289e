// SQLSetPos and SQLBulkOperations (positioned.h).
//
// A statement in block mode is refused locally: its cursor is forward-only
// and the server's cursor stands on the last row of the block, not on the
// row the application was served.
#include "positioned.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "data_at_exec.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_columns.h"
#include "transfer_support.h"

namespace {

// Row numbers travel as int16.
constexpr SQLSETPOSIROW WIRE_ROW_MAX = 32767;

SQLRETURN option_out_of_range(client_stmt *stmt)
{
    return kivc_stmt_fail(stmt, "HY092", 0, "Option type out of range");
}

// The application's row-operation array to the server's ARD, one code per row of the rowset.
SQLRETURN send_row_operations(client_stmt *stmt, client_dbc *dbc, const char *call, SQLUSMALLINT operation)
{
    const client_desc *ard = kivc_desc(stmt->ard);
    if (!ard->array_status_ptr)
        return SQL_SUCCESS;
    const std::size_t rows = kivc_column_rows(stmt);
    if (operation == SQL_DELETE && kivlog_on(KIVLOG_VALUES)) {
        log_msg("\t%s: %zu row operations at %p\n", call, rows, static_cast<const void *>(ard->array_status_ptr));
        for (std::size_t r = 0; r < rows; ++r)
            log_msg("\t\t%u\n", ard->array_status_ptr[r]);
    }
    std::int32_t bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLUSMALLINT), &bytes))
        return kivc_no_memory(stmt);
    return synch_row_operations_array(dbc->rpc, stmt->peer.remote, bytes,
                                      reinterpret_cast<const SQLSMALLINT *>(ard->array_status_ptr));
}

// Row statuses and the rows processed after a successful operation.
SQLRETURN statuses_and_count(client_stmt *stmt, client_dbc *dbc, const char *call, SQLRETURN rc)
{
    client_desc *ird = kivc_desc(stmt->ird);
    if (ird->array_status_ptr || ird->extended_fetch_status) {
        const SQLRETURN statuses = fetch_row_status_array(stmt, dbc);
        if (!kivc_ok(statuses)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-%s()=%d (fetch_row_status_array error)\n", call, statuses);
            return statuses;
        }
    }
    if (ird->rows_processed_ptr) {
        const SQLRETURN counted = kivc_fetch_rows_processed(dbc, stmt, ird->rows_processed_ptr, nullptr);
        if (!kivc_ok(counted)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-%s()=%d (fetch_rows_processed error)\n", call, counted);
            return counted;
        }
    }
    return rc;
}

bool bookmarks_on(const client_stmt *stmt)
{
    return stmt->attr_cache[kiv_attr_cache_word(SQL_ATTR_USE_BOOKMARKS)] != SQL_UB_OFF;
}

// The bookmarks the driver gave the rows it added, into the bound bookmark
// column: every row of the rowset, or only row `only` (1-based) of it. They
// arrive in scratch arrays and are written at the bound width and stride.
SQLRETURN bring_added_bookmarks(client_stmt *stmt, client_dbc *dbc, const char *call, SQLSETPOSIROW only)
{
    client_desc *ard = kivc_desc(stmt->ard);
    if (!bookmarks_on(stmt) || ard->allocated_records < 1 || !ard->records[0].data_ptr)
        return SQL_SUCCESS;
    const client_desc_record &b = ard->records[0];
    const bool narrow = b.concise_type == SQL_C_ULONG;
    const std::size_t width = narrow                                ? sizeof(SQLUINTEGER)
                              : b.concise_type == SQL_C_VARBOOKMARK ? static_cast<std::size_t>(b.octet_length)
                                                                    : sizeof(SQLULEN);
    const std::size_t rows = kivc_column_rows(stmt);
    std::vector<char> values(rows * width);
    std::vector<SQLULEN> lengths(b.octet_length_ptr ? rows : 0);
    std::vector<SQLLEN> indicators(b.indicator_ptr ? rows : 0);
    std::int32_t values_bytes = 0, lengths_bytes = 0, indicators_bytes = 0;
    if (!kivc_item_bytes(rows, width, &values_bytes) ||
        !kivc_item_bytes(lengths.size(), sizeof(SQLULEN), &lengths_bytes) ||
        !kivc_item_bytes(indicators.size(), sizeof(SQLLEN), &indicators_bytes))
        return kivc_no_memory(stmt);
    SQLULEN *length_out = lengths.empty() ? nullptr : lengths.data();
    SQLLEN *indicator_out = indicators.empty() ? nullptr : indicators.data();
    const SQLRETURN rc = narrow ? fetch_bound_col_integer(dbc->rpc, stmt->peer.remote, 0, &values_bytes,
                                                          reinterpret_cast<SQLINTEGER *>(values.data()), &lengths_bytes,
                                                          length_out, &indicators_bytes, indicator_out)
                                : fetch_bound_col(dbc->rpc, stmt->peer.remote, 0, &values_bytes, values.data(),
                                                  &lengths_bytes, length_out, &indicators_bytes, indicator_out);
    if (!kivc_ok(rc)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=%d (%s error)\n", call, rc, narrow ? "fetch_bound_col_integer" : "fetch_bound_col");
        return rc;
    }
    const std::size_t offset = ard->bind_offset_ptr ? static_cast<std::size_t>(*ard->bind_offset_ptr) : 0;
    const std::size_t value_stride = ard->bind_type > 0 ? static_cast<std::size_t>(ard->bind_type) : width;
    const std::size_t length_stride = ard->bind_type > 0 ? static_cast<std::size_t>(ard->bind_type) : sizeof(SQLLEN);
    for (std::size_t r = only ? only - 1 : 0; r < (only ? only : rows); ++r) {
        std::memcpy(static_cast<char *>(b.data_ptr) + offset + r * value_stride, values.data() + r * width, width);
        if (b.octet_length_ptr)
            *reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(b.octet_length_ptr) + offset + r * length_stride) =
                static_cast<SQLLEN>(lengths[r]);
        if (b.indicator_ptr && b.indicator_ptr != b.octet_length_ptr)
            *reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(b.indicator_ptr) + offset + r * length_stride) =
                indicators[r];
    }
    return rc;
}

}  // namespace

SQLRETURN kiv_SQLSetPos(client_stmt *stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock)
{
    static constexpr char CALL[] = "SQLSetPos";
    if (lock != SQL_LOCK_NO_CHANGE && lock != SQL_LOCK_EXCLUSIVE && lock != SQL_LOCK_UNLOCK)
        return option_out_of_range(stmt);
    if (row == 0 && operation == SQL_POSITION)
        return kivc_stmt_fail(stmt, "HY109", 0, "Invalid cursor position");
    if (operation > SQL_ADD)
        return option_out_of_range(stmt);
    if (row > WIRE_ROW_MAX)
        return kivc_stmt_fail(stmt, "HY107", 0, "Row value out of range");
    if (stmt->flags & STMT_BLOCK_MODE)
        return kivc_stmt_fail(stmt, "HY109", 0, "Invalid cursor position");
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    SQLRETURN rc;
    if (operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD) {
        if ((rc = send_row_operations(stmt, dbc, CALL, operation)) != SQL_SUCCESS)
            return rc;
    }
    if (operation == SQL_UPDATE || (operation == SQL_ADD && row == 0)) {
        if (!kivc_ok(rc = synch_bound_columns(stmt, dbc)))
            return rc;
    } else if (operation == SQL_ADD) {
        // The server would otherwise insert its stale copy of the row.
        if (!kivc_ok(rc = synch_bound_columns_specific_row(stmt, dbc, row)))
            return rc;
    }
    rc = sql_setpos(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(row), static_cast<SQLSMALLINT>(operation),
                    static_cast<SQLSMALLINT>(lock));
    if (rc == SQL_NEED_DATA && (operation == SQL_UPDATE || operation == SQL_ADD)) {
        stmt->dae_origin = DAE_SETPOS;
        return rc;
    }
    if (!kivc_ok(rc) || operation == SQL_POSITION)
        return rc;
    if (operation == SQL_REFRESH) {
        const SQLRETURN moved = fetch_bound_columns(stmt, dbc);
        if (moved != SQL_SUCCESS)
            return moved;
    }
    if (operation == SQL_ADD) {
        const SQLRETURN marks = bring_added_bookmarks(stmt, dbc, CALL, row);
        if (!kivc_ok(marks))
            return marks;
    }
    return statuses_and_count(stmt, dbc, CALL, rc);
}

SQLRETURN kiv_SQLBulkOperations(client_stmt *stmt, SQLSMALLINT operation)
{
    static constexpr char CALL[] = "SQLBulkOperations";
    if (operation != SQL_ADD && operation != SQL_UPDATE_BY_BOOKMARK && operation != SQL_DELETE_BY_BOOKMARK &&
        operation != SQL_FETCH_BY_BOOKMARK)
        return option_out_of_range(stmt);
    if (stmt->flags & STMT_BLOCK_MODE)
        return kivc_stmt_fail(stmt, "HY010", 0, "Function sequence error");
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    SQLRETURN rc = send_row_operations(stmt, dbc, CALL, static_cast<SQLUSMALLINT>(operation));
    if (rc != SQL_SUCCESS)
        return rc;
    if (!kivc_ok(rc = synch_bound_columns(stmt, dbc))) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLBulkOperations()=%d (synch_bound_columns error)\n", rc);
        return rc;
    }
    rc = sql_bulk_operations(dbc->rpc, stmt->peer.remote, operation);
    if (!kivc_ok(rc)) {
        if (rc == SQL_NEED_DATA)
            stmt->dae_origin = DAE_BULK;
        else if (kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tServer's sql_bulk_operations failed with %d\n", rc);
        return rc;
    }
    if (operation == SQL_FETCH_BY_BOOKMARK) {
        const SQLRETURN moved = fetch_bound_columns(stmt, dbc);
        if (moved != SQL_SUCCESS)
            return moved;
    } else if (operation == SQL_ADD) {
        const SQLRETURN marks = bring_added_bookmarks(stmt, dbc, CALL, 0);
        if (!kivc_ok(marks))
            return marks;
    }
    return statuses_and_count(stmt, dbc, CALL, rc);
}
