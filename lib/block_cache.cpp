// SQLFetch, SQLExtendedFetch, SQLGetData and the calls that open or close a
// result set: the block-fetch cache (block_cache.h).
#include "block_cache.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "attrs_stmt.h"
#include "bind.h"
#include "client_diag.h"
#include "column_attributes.h"
#include "descriptor_records.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "rpc_client_calls.h"
#include "server_diags.h"
#include "transfer_columns.h"
#include "transfer_support.h"

namespace {

// Lets an application that fetches row by row read from blocks the server fetched many rows at a
// time. kivc_block_decide tests whether that is possible; start_block_fetch_mode then describes
// the columns, sets the block size and binds each column to the cache's own buffers.
// kivc_block_fetch steps block_cursor through those buffers and calls the server when the block is
// used up, and kivc_block_cell reads single cells. The ARD records, block_status, rows_in_block
// and STMT_BLOCK_MODE are the shared state. The mode has to be stopped before the statement takes
// another result set, which kivc_new_result_set sees to.
constexpr long NATIVE_RECORD = 5;
constexpr long NATIVE_DESCRIBE = 6;
constexpr long NATIVE_TYPE = 8;
constexpr long NATIVE_DESCRIBE_MEMORY = 204;
// describe_columns hands the remote call a name buffer of this many bytes per column, 150 for
// three columns, and makes no use of the names.
constexpr std::int32_t NAME_CELL = 50;
constexpr SQLINTEGER CONNECT_ACCESS_MODE = SQL_ATTR_ACCESS_MODE;
// Above this a column's cells would make a block too large to hold.
constexpr SQLULEN LARGEST_CELL_COLUMN = 65535;
// Has the same value as SQL_ERROR but is returned without posting a diagnostic: the result set is
// in order, it just has to be fetched without the cache. kivc_block_decide treats it as a no.
constexpr int CANNOT_CACHE = -1;

// The bytes a UTF-8 character can take: character cells are sized in bytes.
constexpr SQLULEN BYTES_PER_CHARACTER = 4;
// A DECIMAL or NUMERIC text: the digits, a sign, a point and a leading zero.
constexpr SQLULEN NUMBER_TEXT_EXTRA = 3;

bool long_sql_type(SQLSMALLINT t)
{
    return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR;
}

// The C type a column is cached as: its default, numbers as text (the
// driver's own digits, fraction and all).
SQLSMALLINT cell_type(SQLSMALLINT default_c_type)
{
    return default_c_type == SQL_C_NUMERIC ? SQL_C_CHAR : default_c_type;
}

// Bytes of one cell of a column, or 0 when the column cannot be cached.
std::size_t cell_bytes(SQLSMALLINT sql_type, SQLSMALLINT c_type, SQLULEN size)
{
    if (!kivc_is_variable(c_type)) {
        const SQLLEN fixed = get_type_len(c_type, 0, 0);
        return fixed > 0 ? static_cast<std::size_t>(fixed) : 0;
    }
    if (size == 0 || size > LARGEST_CELL_COLUMN)
        return 0;
    // One spare byte beyond the largest value the description allows, so
    // that a value reaching the capacity can only be one that was cut.
    if (c_type == SQL_C_BINARY)
        return static_cast<std::size_t>(size) + 1;
    // DECIMAL(10) gives 10 + 3 + 2 = 15 bytes: up to 13 characters of value, the spare byte and
    // the terminator.
    if (sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC)
        return static_cast<std::size_t>(size + NUMBER_TEXT_EXTRA) + 2;
    // A 20-character column gets 20 * 4 + 2 = 82 bytes, of which the value can need 80.
    return static_cast<std::size_t>(size * BYTES_PER_CHARACTER) + 2;
}

// What of a cell's bytes can be the value: a text's terminator excluded.
std::size_t value_capacity(SQLSMALLINT c_type, std::size_t element)
{
    // For the 15-byte DECIMAL(10) cell this is 14, one more than the 13 characters the value can
    // need, so a length of 14 shows a cut.
    if (c_type == SQL_C_CHAR)
        return element ? element - 1 : 0;
    if (c_type == SQL_C_WCHAR)
        return element >= 2 ? element - 2 : 0;
    return element;
}

// Also serves as the test for a wide type: the result differs from the argument just for the three
// wide ones.
SQLSMALLINT disguised(SQLSMALLINT t)
{
    switch (t) {
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WCHAR: return SQL_CHAR;
    default: return t;
    }
}

// The IRD's description of every column; CANNOT_CACHE for a column the
// cache cannot hold.
SQLRETURN describe_columns(client_dbc *dbc, client_stmt *stmt, SQLSMALLINT n)
{
    const auto cols = static_cast<std::size_t>(n);
    std::vector<char> names;
    std::vector<SQLSMALLINT> types, digits, nulls;
    std::vector<SQLINTEGER> sizes;
    try {
        names.assign(cols * NAME_CELL, '\0');
        types.assign(cols, 0);
        digits.assign(cols, 0);
        nulls.assign(cols, 0);
        sizes.assign(cols, 0);
    } catch (const std::bad_alloc &) {
        return kivc_no_memory(stmt, NATIVE_DESCRIBE_MEMORY);
    }
    std::int32_t names_length = static_cast<std::int32_t>(cols * NAME_CELL);
    std::int32_t types_length = n * 2, digits_length = n * 2, nulls_length = n * 2, sizes_length = n * 4;
    // Types must come back as 2 bytes and sizes as 4 bytes a column, 6 and 12 for three columns; a
    // reply of another length is refused before the IRD is touched.
    if (!kivc_ok(describe_col_all(dbc->rpc, stmt->peer.remote, n, &names_length, names.data(), &types_length,
                                  types.data(), &sizes_length, sizes.data(), &digits_length, digits.data(),
                                  &nulls_length, nulls.data())) ||
        types_length != n * 2 || sizes_length != n * 4)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_DESCRIBE, "General error: Server's describe_col_all RPC failed");
    client_desc *ird = kivc_desc(stmt->ird);
    SQLSMALLINT untyped = 0;
    bool cacheable = true;
    // The loop runs to the end even after a column has ruled out the cache, so the IRD describes
    // every column either way.
    for (std::size_t c = 1; c <= cols; ++c) {
        client_desc_record *r = &ird->records[c];
        SQLSMALLINT t = types[c - 1];
        // The disguised type goes into the IRD and decides the C type below, so a SQL_WVARCHAR
        // column is cached as SQL_VARCHAR. SQL_WLONGVARCHAR becomes SQL_LONGVARCHAR and is still
        // turned away as a long type.
        if ((dbc->option_flags & DBC_OPT_DISGUISEWIDE) && disguised(t) != t) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("\t%d disguised as %d\n", t, disguised(t));
            t = disguised(t);
        }
        r->concise_type = t;
        SQLSMALLINT c_type = 0;
        if (sqltype2ctype(t, &c_type) != 0)
            untyped = t;
        r->default_c_type = c_type;
        r->scale = digits[c - 1];
        r->nullable = nulls[c - 1];
        // Widened without sign: a reported size of -1 becomes 4294967295, far above
        // LARGEST_CELL_COLUMN, and a variable-length column with it is not cached.
        r->length = static_cast<SQLULEN>(static_cast<std::uint32_t>(sizes[c - 1]));
        r->precision = static_cast<std::int16_t>(sizes[c - 1] & 0xffff);
        if (disguised(t) != t) {
            // Without DISGUISEWIDE a wide column's cell would hold the server
            // driver's narrow rendering, which can lose characters.
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("Found SQL wide type column, disabling block-fetch-mode\n");
            cacheable = false;
        } else if (long_sql_type(t)) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("Found SQL LONG type column, disabling block-fetch-mode\n");
            cacheable = false;
        } else if (c_type && cell_bytes(t, cell_type(c_type), r->length) == 0) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("Column %d of size %lu cannot be cached, disabling block-fetch-mode\n",
                        static_cast<int>(c), static_cast<unsigned long>(r->length));
            cacheable = false;
        }
    }
    // Tested before untyped: a result set that cannot be cached is no error, even if one of its
    // types is unknown as well.
    if (!cacheable)
        return CANNOT_CACHE;
    if (untyped)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_TYPE,
                              "General error: Unexpected sql type %d in IRD ConciseType (start_block_fetch_mode)",
                              untyped);
    return SQL_SUCCESS;
}

// The block size, as the server's driver took it.
SQLRETURN set_block_size(client_dbc *dbc, client_stmt *stmt, int kind)
{
    const SQLINTEGER attribute = kind == BLOCK_BY_FETCH ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ROWSET_SIZE;
    const std::int32_t asked = stmt->block_size;
    SQLRETURN rc = kiv_SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(asked)), 0);
    // Plain success means the size was taken as asked, and a failure goes back as it is; only a
    // success with info can hide a changed size.
    if (rc != SQL_SUCCESS_WITH_INFO)
        return rc;
    // 01S02 is ODBC's state for a changed option value. Only the first diagnostic record is looked
    // at; any other state there leaves the asked size in force.
    char state[7] = {};
    std::int32_t state_length = sizeof state;
    SQLSMALLINT written = 0;
    if (!kivc_ok(sql_get_diag_field_string(dbc->rpc, SQL_HANDLE_STMT, stmt->peer.remote, 1, SQL_DIAG_SQLSTATE,
                                           &state_length, state, sizeof state, &written)) ||
        std::strncmp(state, "01S02", 5) != 0)
        return SQL_SUCCESS;
    SQLLEN adopted = 0;
    if (!kivc_ok(sql_get_stmt_attr_integer(dbc->rpc, stmt->peer.remote, attribute, &adopted)))
        return SQL_ERROR;
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\tDriver using %ld for row size - adopting\n", static_cast<long>(adopted));
    // A size the cache did not ask for cannot be taken: buffers and
    // statuses are made for at most the size asked.
    if (adopted < 1 || adopted > asked)
        return CANNOT_CACHE;
    // With 100 asked and 64 adopted, 64 becomes the block size that the buffers, the statuses and
    // the cursor arithmetic use, and the descriptor is brought to the same figure.
    stmt->block_size = static_cast<std::int32_t>(adopted);
    client_desc *ard = kivc_desc(stmt->ard);
    (kind == BLOCK_BY_FETCH ? ard->array_size : ard->rowset_size) = static_cast<std::int32_t>(adopted);
    return SQL_SUCCESS;
}

// Every column bound to its cells.
SQLRETURN bind_cells(client_stmt *stmt, SQLSMALLINT n)
{
    const auto rows = static_cast<std::size_t>(stmt->block_size);
    for (int c = 1; c <= n; ++c) {
        client_desc_record *i = &kivc_desc(stmt->ird)->records[c];
        client_desc_record *a = &kivc_desc(stmt->ard)->records[c];
        const SQLSMALLINT type = cell_type(i->default_c_type);
        const std::size_t element = cell_bytes(i->concise_type, type, i->length);
        std::size_t data = 0;
        // Cells lie one after another: 100 rows of 82 bytes need 8200. On failure the recorded
        // size drops to 0, which makes kivc_block_cell refuse the column.
        if (!kivc_mul(rows, element, &data) || !kivc_grow(&a->data_buffer, &a->data_buffer_bytes, data)) {
            a->data_buffer_bytes = 0;
            return kivc_no_memory(stmt);
        }
        if (!kivc_grow(&a->indicator_buffer, &a->indicator_buffer_bytes, kivc_length_bytes(rows))) {
            a->indicator_buffer_bytes = 0;
            return kivc_no_memory(stmt);
        }
        // The element size goes in as the buffer length, so it ends up in octet_length, the stride
        // kivc_block_cell steps by. internal is 1 because block mode is already on.
        const SQLRETURN rc = kiv_SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c), type, a->data_buffer,
                                            static_cast<SQLLEN>(element), static_cast<SQLLEN *>(a->indicator_buffer), 1);
        if (!kivc_ok(rc))
            return rc;
    }
    return SQL_SUCCESS;
}

// Makes no remote call. A cursor of -1 makes the next pass of kivc_block_fetch ask for a new
// block, as -1 + 1 is 0 and only a next row above 0 is served from the cells.
void leave_locally(client_stmt *stmt)
{
    stmt->block_cursor = -1;
    stmt->rows_in_block = 0;
    stmt->flags &= ~STMT_BLOCK_MODE;
}

}  // namespace

SQLRETURN block_fetch_possible(client_dbc *dbc, client_stmt *stmt, int kind, std::uint32_t *possible)
{
    if (!possible)
        return SQL_ERROR;
    *possible = 0;
    if (kind == BLOCK_NEVER)
        return SQL_SUCCESS;
    // The access mode is only logged, and only ODBC 2 applications are
    // refused by driver name: neither costs a remote call otherwise.
    SQLLEN cursor = 0;
    SQLRETURN rc;
    if (kivlog_on(KIVLOG_DETAIL)) {
        SQLLEN access = 0;
        rc = sql_get_connect_attr_integer(dbc->rpc, dbc->remote_connection, CONNECT_ACCESS_MODE, &access);
        if (!kivc_ok(rc))
            return rc;
        log_msg("\tAccess mode %ld\n", static_cast<long>(access));
    }
    rc = sql_get_stmt_attr_integer(dbc->rpc, stmt->peer.remote, SQL_ATTR_CURSOR_TYPE, &cursor);
    if (!kivc_ok(rc))
        return rc;
    const client_desc *ard = kivc_desc(stmt->ard);
    const std::int32_t array = kind == BLOCK_BY_FETCH ? ard->array_size : ard->rowset_size;
    bool refused = false;
    if (dbc->environment && dbc->environment->odbc_version != SQL_OV_ODBC3) {
        char driver[256] = {};
        std::int32_t driver_length = sizeof driver;
        SQLSMALLINT written = 0;
        if (kivc_ok(sql_get_info_string(dbc->rpc, dbc->remote_connection, SQL_DRIVER_NAME, &driver_length, driver,
                                        sizeof driver, &written)))
            refused = std::strcmp(driver, "SQLSRV32.DLL") == 0 || std::strcmp(driver, "sqlncli11.dll") == 0;
    }
    // A bound bookmark is looked for separately because its record 0 does not add to count.
    const bool bookmark = ard->allocated_records > 0 && ard->records[0].data_ptr;
    *possible = cursor == SQL_CURSOR_FORWARD_ONLY && array == 1 && ard->count < 1 && !bookmark && !refused &&
                (!ard->bind_offset_ptr || kind == BLOCK_BY_EXTENDED_FETCH);
    return SQL_SUCCESS;
}

// Failures before STMT_BLOCK_MODE is set leave by a plain return, later ones through undo, which
// works only because stop_block_fetch_mode sees the flag. The column binding comes last since it
// needs the final block size.
SQLRETURN start_block_fetch_mode(client_dbc *dbc, client_stmt *stmt, int kind)
{
    SQLSMALLINT n = 0;
    SQLRETURN rc = sql_num_result_cols(dbc->rpc, stmt->peer.remote, &n);
    if (!kivc_ok(rc))
        return rc;
    if (n < 1 || stmt->block_size < 1)
        return CANNOT_CACHE;
    if (!kivc_expand_desc_recs(kivc_desc(stmt->ard), n) || !kivc_expand_desc_recs(kivc_desc(stmt->ird), n))
        return kivc_no_memory(stmt);
    if ((rc = describe_columns(dbc, stmt, n)) != SQL_SUCCESS)
        return rc;
    // From here on the server's statement changes: a failure undoes it.
    stmt->flags |= STMT_BLOCK_MODE;
    const auto undo = [stmt](SQLRETURN failure) {
        stop_block_fetch_mode(stmt);
        return failure;
    };
    if ((rc = set_block_size(dbc, stmt, kind)) != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return undo(rc);
    if (!kivc_ok(rc = kiv_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)))
        return undo(rc);
    client_desc *ird = kivc_desc(stmt->ird);
    // The cache needs the row count to tell a short last block from a full one, so the server is
    // told that a count is wanted when the application has set no pointer of its own.
    if (!ird->rows_processed_ptr &&
        !kivc_ok(rc = sql_set_stmt_attr_integer(dbc->rpc, stmt->peer.remote, SQL_ATTR_ROWS_FETCHED_PTR, 1, 0)))
        return undo(rc);
    // The block keeps its row statuses also where the application has no
    // status array: the served rows report them, and rows the driver did not
    // fetch or deleted are not served.
    if (!ird->array_status_ptr &&
        !kivc_ok(rc = sql_set_stmt_attr_integer(dbc->rpc, stmt->peer.remote, SQL_ATTR_ROW_STATUS_PTR, 1, 0)))
        return undo(rc);
    // On failure the old array stays with the statement, so block_status is replaced only after
    // the check.
    void *statuses = std::realloc(stmt->block_status, static_cast<std::size_t>(stmt->block_size) * sizeof(SQLUSMALLINT));
    if (!statuses)
        return undo(kivc_no_memory(stmt));
    std::memset(statuses, 0, static_cast<std::size_t>(stmt->block_size) * sizeof(SQLUSMALLINT));
    stmt->block_status = statuses;
    if ((rc = bind_cells(stmt, n)) != SQL_SUCCESS)
        return undo(rc);
    // No row is current until the first block has come.
    stmt->block_cursor = -1;
    stmt->rows_in_block = 0;
    return SQL_SUCCESS;
}

// Does nothing without STMT_BLOCK_MODE. Otherwise it goes through all steps whatever fails and
// returns the first failure.
SQLRETURN stop_block_fetch_mode(client_stmt *stmt)
{
    if (!(stmt->flags & STMT_BLOCK_MODE))
        return SQL_SUCCESS;
    SQLRETURN first = SQL_SUCCESS;
    const auto keep = [&first](SQLRETURN rc) {
        if (!kivc_ok(rc) && first == SQL_SUCCESS)
            first = rc;
    };
    client_desc *ard = kivc_desc(stmt->ard);
    // The count is read once, as each unbinding may lower it. Going down from the top lets the
    // records be trimmed as they become free.
    for (int c = ard->count; c >= 1; --c) {
        client_desc_record *r = kivc_record(ard, c);
        // A null target and length unbind the column on the server; internal has to be 1 because
        // STMT_BLOCK_MODE is still set.
        if (r && (r->data_ptr || r->octet_length_ptr || r->indicator_ptr))
            keep(kiv_SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c), 0, nullptr, 0, nullptr, 1));
    }
    // Whatever the server answered, the application's records hold none of
    // the cache's buffers any more.
    for (int c = 1; c < ard->allocated_records; ++c) {
        client_desc_record &r = ard->records[c];
        r.data_ptr = nullptr;
        r.octet_length_ptr = r.indicator_ptr = nullptr;
        r.octet_length = 0;
    }
    kivc_release_desc_recs(ard, 0, 0);
    // Row-by-row fetching needs both sizes back at 1; a size that is 1 already costs no remote
    // call.
    if (ard->array_size != 1)
        keep(kiv_SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
    if (ard->rowset_size != 1)
        keep(kiv_SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
    leave_locally(stmt);
    return first;
}

void kivc_block_decide(client_stmt *stmt, int kind)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    bool catalog_attempt = false;
    if (kind == BLOCK_BY_FETCH && (stmt->flags & STMT_CATALOG_RESULT) &&
        (dbc->option_flags & DBC_OPT_METADATABLOCKFETCH) && stmt->result_columns > 0) {
        // The share of getdata_count in the columns, in whole percent: a count of 2 on 10 columns
        // gives 20 and turns the mode on, 2 on 12 columns gives 16 and does not.
        if (stmt->getdata_count * 100 / stmt->result_columns >= 20) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("Turning on metadata block-fetch-mode\n");
            stmt->block_size = BLOCK_CATALOG_ROWS;
            stmt->flags |= STMT_BLOCK_SIZE_SET;
            catalog_attempt = true;
        }
        stmt->getdata_count = 0;
    }
    // A size set for ordinary result sets does not by itself apply to a catalog one under
    // BLOCK_BY_FETCH; that takes the attempt above.
    const bool sized = (stmt->flags & STMT_BLOCK_SIZE_SET) &&
                       (!(stmt->flags & STMT_CATALOG_RESULT) || kind == BLOCK_BY_EXTENDED_FETCH);
    if (!(sized || catalog_attempt) || (stmt->flags & STMT_BLOCK_DECIDED_AGAINST))
        return;
    // Set before the test so that an early return leaves the refusal in place, and later decisions
    // are spared the remote calls.
    stmt->flags |= STMT_BLOCK_DECIDED_AGAINST;
    std::uint32_t possible = 0;
    if (!kivc_ok(block_fetch_possible(dbc, stmt, kind, &possible)) || !possible)
        return;
    stmt->flags &= ~STMT_BLOCK_DECIDED_AGAINST;
    // Any outcome but plain success counts as a no, CANNOT_CACHE included, and later decisions
    // then return at once.
    if (start_block_fetch_mode(dbc, stmt, kind) != SQL_SUCCESS)
        stmt->flags |= STMT_BLOCK_DECIDED_AGAINST;
}

namespace {

// Rows the driver did not fetch or deleted are passed over; the served row
// is the next one that holds data.
bool holds_row(const client_stmt *stmt, std::int32_t row)
{
    const auto status = static_cast<const SQLUSMALLINT *>(stmt->block_status)[row];
    return status != SQL_ROW_NOROW && status != SQL_ROW_DELETED;
}

// The current row of the block to the application.
SQLRETURN serve_row(client_stmt *stmt, int kind, SQLULEN *row_count, SQLUSMALLINT *row_status)
{
    const SQLUSMALLINT status = static_cast<const SQLUSMALLINT *>(stmt->block_status)[stmt->block_cursor];
    client_desc *ird = kivc_desc(stmt->ird);
    if (kind == BLOCK_BY_FETCH) {
        if (ird->rows_processed_ptr)
            *ird->rows_processed_ptr = 1;
        if (ird->array_status_ptr)
            ird->array_status_ptr[0] = status;
    } else {
        if (row_count)
            *row_count = 1;
        if (row_status)
            row_status[0] = status;
        ird->extended_fetch_status = row_status;
    }
    // The row is still served with its status; the error only turns the result into
    // SQL_SUCCESS_WITH_INFO.
    if (status == SQL_ROW_ERROR) {
        kivc_post(&stmt->diag, kivc_server_name(kivc_stmt_dbc(stmt)), DIAG_ISO_9075, "01S01", 0, "Error in row");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// The next block from the server into the cells; the cursor on its first row.
SQLRETURN fetch_block(client_stmt *stmt, int kind, SQLUSMALLINT orientation, SQLLEN offset)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    const auto fail = [stmt](SQLRETURN rc) {
        stmt->rows_in_block = 0;
        stmt->block_cursor = -1;
        return rc;
    };
    SQLRETURN rc;
    SQLULEN rows = 0;
    if (kind == BLOCK_BY_FETCH) {
        rc = sql_fetch(dbc->rpc, stmt->peer.remote);
        stmt->last_fetch_call = 1;
        // Collected at once, since the calls below concern the same statement and could replace
        // its diagnostics.
        if (rc == SQL_SUCCESS_WITH_INFO)
            retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.remote);
        if (!kivc_ok(rc))
            return fail(rc);
        const SQLRETURN counted = kivc_fetch_rows_processed(dbc, stmt, &rows, nullptr);
        if (!kivc_ok(counted))
            return fail(counted);
        if (rows > 0) {
            const SQLRETURN statuses = kivc_fetch_row_statuses(stmt, dbc, static_cast<std::size_t>(stmt->block_size),
                                                               static_cast<SQLUSMALLINT *>(stmt->block_status));
            if (!kivc_ok(statuses))
                return fail(statuses);
        }
    } else {
        std::int32_t status_bytes = stmt->block_size * 2;
        rc = sql_extended_fetch(dbc->rpc, stmt->peer.remote, static_cast<SQLSMALLINT>(orientation), offset, &rows,
                                &status_bytes, static_cast<SQLSMALLINT *>(stmt->block_status));
        stmt->last_fetch_call = 2;
        if (!kivc_ok(rc))
            return fail(rc);
    }
    // The server never holds more rows than the block it was given.
    stmt->rows_in_block = static_cast<std::int32_t>(rows < static_cast<SQLULEN>(stmt->block_size) ? rows : stmt->block_size);
    if (stmt->rows_in_block == 0)
        return fail(SQL_NO_DATA);
    // The cursor moves to row 0 only after the cells have been filled, so a failed transfer leaves
    // no row that could be read.
    const SQLRETURN moved = fetch_bound_columns(stmt, dbc);
    if (!kivc_ok(moved))
        return fail(moved);
    stmt->block_cursor = 0;
    return rc;
}

}  // namespace

SQLRETURN kivc_block_fetch(client_stmt *stmt, int kind, SQLUSMALLINT orientation, SQLLEN offset,
                           SQLULEN *row_count, SQLUSMALLINT *row_status)
{
    // A new row starts the piecewise reading of every column over, record 0 included.
    client_desc *ard = kivc_desc(stmt->ard);
    for (int c = 0; c < ard->allocated_records; ++c)
        ard->records[c].getdata_offset = 0;
    // Each pass either moves to the next row of the block or fetches the
    // next block, which the server's cursor ends.
    for (;;) {
        SQLRETURN fetched = SQL_SUCCESS;
        // With a block size of 3 and 2 rows held, the calls go: next 0, fetch a block; next 1,
        // serve from the cells; next 2, SQL_NO_DATA without a remote call. Had the block been
        // full, next would reach 3 and a new block would be fetched.
        const std::int32_t next = stmt->block_cursor + 1;
        if (next > 0 && next < stmt->block_size) {
            stmt->block_cursor = next;
            if (next >= stmt->rows_in_block) {
                // The block held fewer rows than asked for: it was the last.
                stmt->block_cursor = -1;
                stmt->rows_in_block = 0;
                return SQL_NO_DATA;
            }
        } else {
            fetched = fetch_block(stmt, kind, orientation, offset);
            if (!kivc_ok(fetched))
                return fetched;
        }
        // A skipped row leaves the cursor on it, so the next pass goes on from there; a block of
        // deleted rows alone leads on to the next block.
        if (!holds_row(stmt, stmt->block_cursor))
            continue;
        // A row error outweighs the block's result; otherwise the row whose pass brought the block
        // reports what the server said, and rows from the cells report success.
        const SQLRETURN served = serve_row(stmt, kind, row_count, row_status);
        return served == SQL_SUCCESS ? fetched : served;
    }
}

int kivc_new_result_set(client_stmt *stmt, int metadata, SQLRETURN produced_by)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    if (produced_by == SQL_SUCCESS_WITH_INFO)
        retrieve_server_diags(dbc, SQL_HANDLE_STMT, stmt, SQL_HANDLE_STMT, stmt->peer.remote);
    stmt->flags |= STMT_NEW_RESULT_SET;
    kivc_forget_column_attributes(stmt);
    // This returns early when the mode is off, so leave_locally follows to reset the cursor and
    // the row count in that case too.
    stop_block_fetch_mode(stmt);
    leave_locally(stmt);
    stmt->getdata_count = 0;
    // Stays at -1 when the number is not asked for or not obtained; kivc_block_decide needs a
    // count above 0 before it divides by it.
    stmt->result_columns = -1;
    if (metadata != RESULT_PREPARED) {
        SQLSMALLINT n = 0;
        SQLRETURN rc;
        while ((rc = sql_num_result_cols(dbc->rpc, stmt->peer.remote, &n)) == SQL_STILL_EXECUTING) {
        }
        if (kivc_ok(rc))
            stmt->result_columns = n;
        else if (kivlog_on(KIVLOG_PASSED_ON))
            log_msg("\tRemote SQLNumResultsCols failed\n");
    }
    if (metadata == 1) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tMetadata result-set\n");
        // The statement's own block settings, kept from the first catalog
        // result set on for the next other one: kept at a fetch, they would
        // miss a catalog result set that was never fetched and take in a
        // failed catalog attempt.
        if (!(stmt->flags & STMT_CATALOG_RESULT)) {
            stmt->saved_block_size = stmt->block_size;
            stmt->saved_flags = static_cast<std::int32_t>(stmt->flags);
        }
        stmt->flags |= STMT_CATALOG_RESULT;
    } else if ((stmt->flags & STMT_CATALOG_RESULT) && (stmt->flags & STMT_BLOCK_SIZE_SET)) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tTurning off Metadata bock-fetch-mode (0x%lx/0x%lx)\n", static_cast<unsigned long>(stmt->flags),
                    static_cast<unsigned long>(stmt->saved_flags));
        constexpr std::uint32_t restored = STMT_BLOCK_SIZE_SET | STMT_BLOCK_DECIDED_AGAINST | STMT_BLOCK_MODE;
        // Undoes what a catalog attempt wrote: a statement sized at 100 before its catalog result
        // sets has 100 again, along with whether that size was set and whether the cache had been
        // decided against.
        stmt->block_size = stmt->saved_block_size;
        stmt->flags = (stmt->flags & ~restored) | (static_cast<std::uint32_t>(stmt->saved_flags) & restored);
        // Block mode itself was left above; only its decision is restored.
        stmt->flags &= ~(STMT_CATALOG_RESULT | STMT_BLOCK_MODE);
    } else {
        stmt->flags &= ~STMT_CATALOG_RESULT;
    }
    return 0;
}

SQLRETURN kivc_block_close_cursor(client_stmt *stmt)
{
    const SQLRETURN rc = stop_block_fetch_mode(stmt);
    leave_locally(stmt);
    return rc;
}

// Returns -1 for a cell that cannot be read and posts nothing; kivc_block_getdata_cell turns that
// into a diagnostic.
int kivc_block_cell(const client_stmt *stmt, std::int32_t row, int column, kivc_cell *out)
{
    if (!(stmt->flags & STMT_BLOCK_MODE) || row < 0 || row >= stmt->rows_in_block)
        return -1;
    const client_desc *ard = kivc_desc(stmt->ard);
    if (column < 1 || column > ard->count || column >= ard->allocated_records)
        return -1;
    const client_desc_record &r = ard->records[column];
    const auto element = static_cast<std::size_t>(r.octet_length);
    const auto at = static_cast<std::size_t>(row);
    // Row 2 of an 82-byte column needs 3 * 82 = 246 bytes of data and room for three lengths; its
    // value starts at byte 164.
    if (!r.indicator_buffer || r.indicator_buffer_bytes < (at + 1) * sizeof(SQLLEN) || !r.data_buffer ||
        r.data_buffer_bytes < (at + 1) * element)
        return -1;
    const SQLLEN length = static_cast<const SQLLEN *>(r.indicator_buffer)[at];
    const std::size_t capacity = value_capacity(r.concise_type, element);
    *out = kivc_cell{};
    out->c_type = r.concise_type;
    out->length = length;
    out->capacity = static_cast<SQLLEN>(element);
    if (length != SQL_NULL_DATA)
        out->bytes = static_cast<const unsigned char *>(r.data_buffer) + at * element;
    // For a DECIMAL(10) cell of 15 bytes the capacity is 14: a length of 13 is whole, while 14 or
    // SQL_NO_TOTAL means cut.
    out->truncated = kivc_is_variable(r.concise_type) &&
                     (length == SQL_NO_TOTAL || (length >= 0 && static_cast<std::size_t>(length) >= capacity));
    out->offset = r.getdata_offset;
    return 0;
}

SQLRETURN kivc_block_getdata_cell(client_stmt *stmt, int column, kivc_cell *out)
{
    const client_desc *ard = kivc_desc(stmt->ard);
    // Checked before the cursor, so a column past the bound ones gives 07009 even when no row is
    // current.
    if (column > ard->count)
        return kivc_stmt_fail(stmt, "07009", 0, "Invalid descriptor index");
    if (stmt->block_cursor < 0)
        return kivc_stmt_fail(stmt, "24000", 0, "Invalid cursor state");
    if (column < 1 || !ard->records[column].indicator_buffer)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: invalid ardrec->indbuf (GetData)");
    if (kivc_block_cell(stmt, stmt->block_cursor, column, out) != 0)
        return kivc_stmt_fail(stmt, "24000", 0, "Invalid cursor state");
    return SQL_SUCCESS;
}
