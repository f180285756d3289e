// SQLSetPos and SQLBulkOperations (positioned.h).
//
// A statement in block mode is refused locally: its cursor is forward-only
// and the server's cursor stands on the last row of the block, not on the
// row the application was served.
//
// The server's driver works on the serving process's copies of the bound
// buffers, so every call sends what the operation reads and brings back
// what the driver wrote, no more: the columns an operation does not read
// stay off the wire (the bookmark of an add, the data columns of a delete or
// fetch by bookmark), and a refresh or an added row's bookmark reaches only
// the rows the driver wrote.
#include "positioned.h"

#include <algorithm>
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

// SQL_C_BOOKMARK here: SQL_C_UBIGINT.
constexpr std::size_t FIXED_BOOKMARK_BYTES = sizeof(SQLULEN);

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

// The bookmarks of the rowset as the serving process's bound buffer holds
// them (the driver's layout of a column-wise array), received into scratch
// arrays.
struct added_bookmarks {
    std::size_t width = 0;  // the bound element: 4, 8, or the VARBOOKMARK buffer length
    std::vector<char> values;
    std::vector<SQLULEN> lengths;
    std::vector<SQLLEN> indicators;
};

SQLRETURN receive_bookmarks(client_stmt *stmt, client_dbc *dbc, const char *call, const client_desc_record &b,
                            std::size_t rows, added_bookmarks *got)
{
    const bool narrow = b.concise_type == SQL_C_ULONG;
    got->width = narrow                                ? sizeof(SQLUINTEGER)
                 : b.concise_type == SQL_C_VARBOOKMARK ? static_cast<std::size_t>(std::max<SQLLEN>(b.octet_length, 0))
                                                       : FIXED_BOOKMARK_BYTES;
    got->values.assign(rows * got->width, 0);
    got->lengths.assign(b.octet_length_ptr ? rows : 0, 0);
    got->indicators.assign(b.indicator_ptr ? rows : 0, 0);
    std::int32_t values_bytes = 0, lengths_bytes = 0, indicators_bytes = 0;
    if (!kivc_item_bytes(rows, got->width, &values_bytes) ||
        !kivc_item_bytes(got->lengths.size(), sizeof(SQLULEN), &lengths_bytes) ||
        !kivc_item_bytes(got->indicators.size(), sizeof(SQLLEN), &indicators_bytes))
        return kivc_no_memory(stmt);
    SQLULEN *length_out = got->lengths.empty() ? nullptr : got->lengths.data();
    SQLLEN *indicator_out = got->indicators.empty() ? nullptr : got->indicators.data();
    // The integer call reads the server's buffer in 4-byte steps: for 4-byte bookmarks only.
    const SQLRETURN rc = narrow ? fetch_bound_col_integer(dbc->rpc, stmt->peer.remote, 0, &values_bytes,
                                                          reinterpret_cast<SQLINTEGER *>(got->values.data()),
                                                          &lengths_bytes, length_out, &indicators_bytes, indicator_out)
                                : fetch_bound_col(dbc->rpc, stmt->peer.remote, 0, &values_bytes, got->values.data(),
                                                  &lengths_bytes, length_out, &indicators_bytes, indicator_out);
    if (!kivc_ok(rc) && kivlog_on(KIVLOG_EXIT))
        log_msg("-%s()=%d (%s error)\n", call, rc, narrow ? "fetch_bound_col_integer" : "fetch_bound_col");
    return rc;
}

// The bookmarks the driver gave the rows it added, into the bound bookmark
// column: every row of the rowset, or only row `only` (1-based) of it. Each
// row gets what the driver wrote for it: as many bytes as its length says
// (the whole element without a length), from where the driver put them in
// the serving process's column-wise buffer, at the application's stride
// (BIND_TYPE row-wise; column-wise the driver's own step, so that the array
// reads as it would under the driver), its length and indicator as SQLLEN.
SQLRETURN bring_added_bookmarks(client_stmt *stmt, client_dbc *dbc, const char *call, SQLSETPOSIROW only)
{
    client_desc *ard = kivc_desc(stmt->ard);
    if (!bookmarks_on(stmt) || ard->allocated_records < 1 || !ard->records[0].data_ptr)
        return SQL_SUCCESS;
    const client_desc_record &b = ard->records[0];
    const std::size_t rows = kivc_column_rows(stmt);
    const std::size_t first = only ? only - 1 : 0, end = only ? std::min<std::size_t>(only, rows) : rows;
    added_bookmarks got;
    const SQLRETURN rc = receive_bookmarks(stmt, dbc, call, b, rows, &got);
    if (!kivc_ok(rc))
        return rc;
    const SQLLEN *said = !got.indicators.empty() ? got.indicators.data()
                         : !got.lengths.empty()  ? reinterpret_cast<const SQLLEN *>(got.lengths.data())
                                                 : nullptr;
    const std::size_t step = kivc_bookmark_step(b.concise_type, got.width, said, first, end);
    const SQLLEN offset = kivc_bind_offset(ard);
    const std::size_t value_stride = ard->bind_type > 0 ? static_cast<std::size_t>(ard->bind_type) : step;
    const std::size_t length_stride = ard->bind_type > 0 ? static_cast<std::size_t>(ard->bind_type) : sizeof(SQLLEN);
    for (std::size_t r = first; r < end; ++r) {
        const std::size_t bytes = said ? static_cast<std::size_t>(std::clamp<SQLLEN>(said[r], 0, static_cast<SQLLEN>(step)))
                                       : step;
        std::memcpy(static_cast<char *>(b.data_ptr) + offset + r * value_stride, got.values.data() + r * step, bytes);
        if (b.octet_length_ptr)
            *reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(b.octet_length_ptr) + offset + r * length_stride) =
                static_cast<SQLLEN>(got.lengths[r]);
        if (b.indicator_ptr && b.indicator_ptr != b.octet_length_ptr)
            *reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(b.indicator_ptr) + offset + r * length_stride) =
                got.indicators[r];
    }
    return rc;
}

// What the driver wrote into bound buffers, after an operation succeeded:
// the refreshed rows (all, or row `row`), the rows fetched by bookmark, the
// bookmarks of added rows; then the statuses and the count.
SQLRETURN after_operation(client_stmt *stmt, client_dbc *dbc, const char *call, bool bulk, SQLSMALLINT operation,
                          SQLSETPOSIROW row, SQLRETURN rc)
{
    SQLRETURN brought = SQL_SUCCESS;
    if ((!bulk && operation == SQL_REFRESH) || (bulk && operation == SQL_FETCH_BY_BOOKMARK))
        brought = row ? fetch_bound_columns(stmt, dbc, row, row - 1) : fetch_bound_columns(stmt, dbc);
    else if (operation == SQL_ADD)
        brought = bring_added_bookmarks(stmt, dbc, call, row);
    if (!kivc_ok(brought))
        return brought;
    return statuses_and_count(stmt, dbc, call, rc);
}

// SQL_NEED_DATA: the sequence SQLParamData completes, and no column named yet.
void await_data(client_stmt *stmt, std::int32_t origin, SQLSMALLINT operation, SQLSETPOSIROW row)
{
    stmt->dae_origin = origin;
    stmt->dae_operation = operation;
    stmt->dae_row = row;
    client_desc *ard = kivc_desc(stmt->ard);
    for (int i = 0; i < ard->allocated_records; ++i)
        ard->records[i].dae_row = -1;
}

bool asks_data(SQLLEN v)
{
    return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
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
    if (operation == SQL_UPDATE || operation == SQL_ADD) {
        // A failed upload of row n ends the call too: the server would otherwise write its stale copy of the row.
        const SQLUSMALLINT *operations = kivc_desc(stmt->ard)->array_status_ptr;
        rc = row == 0 ? synch_bound_columns(stmt, dbc, kivc_upload::data, operations)
                      : synch_bound_columns_specific_row(stmt, dbc, kivc_upload::data, row);
        if (!kivc_ok(rc))
            return rc;
    }
    rc = sql_setpos(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(row), static_cast<SQLSMALLINT>(operation),
                    static_cast<SQLSMALLINT>(lock));
    if (rc == SQL_NEED_DATA && (operation == SQL_UPDATE || operation == SQL_ADD)) {
        await_data(stmt, DAE_SETPOS, static_cast<SQLSMALLINT>(operation), row);
        return rc;
    }
    if (!kivc_ok(rc) || operation == SQL_POSITION)
        return rc;
    return after_operation(stmt, dbc, CALL, false, static_cast<SQLSMALLINT>(operation), row, rc);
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
    const kivc_upload which = operation == SQL_ADD                  ? kivc_upload::data
                              : operation == SQL_UPDATE_BY_BOOKMARK ? kivc_upload::all
                                                                    : kivc_upload::bookmark;
    if (!kivc_ok(rc = synch_bound_columns(stmt, dbc, which))) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLBulkOperations()=%d (synch_bound_columns error)\n", rc);
        return rc;
    }
    rc = sql_bulk_operations(dbc->rpc, stmt->peer.remote, operation);
    if (!kivc_ok(rc)) {
        if (rc == SQL_NEED_DATA)
            await_data(stmt, DAE_BULK, operation, 0);
        else if (kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tServer's sql_bulk_operations failed with %d\n", rc);
        return rc;
    }
    return after_operation(stmt, dbc, CALL, true, operation, 0, rc);
}

SQLPOINTER kivc_positioned_dae_buffer(client_stmt *stmt, int column)
{
    client_desc *ard = kivc_desc(stmt->ard);
    client_desc_record &r = ard->records[column];
    const std::size_t rows = kivc_column_rows(stmt);
    const SQLUSMALLINT *operations = stmt->dae_origin == DAE_SETPOS ? ard->array_status_ptr : nullptr;
    const SQLLEN offset = kivc_bind_offset(ard);
    const row_wise w{offset, ard->bind_type > 0 ? ard->bind_type : 0};
    const SQLLEN element = kivc_row_bytes(kivc_effective_column_type(stmt, column), r.octet_length);
    const auto at = [&](void *bound, std::size_t i, SQLLEN column_step) {
        return ard->bind_type > 0 ? w.at(bound, i) : kivc_at(bound, offset + static_cast<SQLLEN>(i) * column_step);
    };
    const std::size_t from = stmt->dae_row ? stmt->dae_row - 1 : static_cast<std::size_t>(r.dae_row + 1);
    const std::size_t to = stmt->dae_row ? std::min<std::size_t>(stmt->dae_row, rows) : rows;
    for (std::size_t i = from; i < to && element >= 0; ++i) {
        if (operations && operations[i] != SQL_ROW_PROCEED)
            continue;
        const auto *length = static_cast<const SQLLEN *>(at(r.indicator_ptr ? r.indicator_ptr : r.octet_length_ptr,
                                                            i, sizeof(SQLLEN)));
        if (length && asks_data(*length)) {
            r.dae_row = static_cast<std::int32_t>(i);
            return at(r.data_ptr, i, element);
        }
    }
    return r.data_ptr;
}

SQLRETURN kivc_positioned_completed(client_stmt *stmt, client_dbc *dbc, SQLRETURN rc)
{
    return after_operation(stmt, dbc, "SQLParamData", stmt->dae_origin == DAE_BULK,
                           static_cast<SQLSMALLINT>(stmt->dae_operation), stmt->dae_row, rc);
}
