// The statement handlers of the serving process that run and end
// statements: freeing and closing, preparing and executing, more results,
// positioned and bulk operations, parameter data, and the failing-SQL log.
//
// Each handler works on one server_stmt around a driver-manager statement
// and returns the driver's result; the driver's own diagnostics stay with
// the driver handle until the client asks for them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "safe_file.h"
#include "service/server_bound_rows.h"
#include "service/server_desc_calls.h"
#include "service/server_diag_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"
#include "service/server_stmt_calls.h"
#include "settings/listener_settings.h"
#include "settings/server_flags.h"

SQLRETURN kivs_post_stmt(server_stmt *stmt, const char *sqlstate, long native, const char *text)
{
    post_server_error(&stmt->diag, kivs_stmt_dbc(stmt), sqlstate, native, text);
    return SQL_ERROR;
}

SQLRETURN kivs_post_stmt_odbc3(server_stmt *stmt, const char *sqlstate, const char *text)
{
    const server_dbc *dbc = kivs_stmt_dbc(stmt);
    post_error(&stmt->diag, DIAG_FROM_SERVER, DIAG_ODBC_3_0, 0, nullptr, dbc ? dbc->dsn : "", 0, 0, nullptr, sqlstate,
               "%s", text);
    set_return_code(&stmt->diag, SQL_ERROR);
    return SQL_ERROR;
}

bool kivs_stmt_dbc_live(const server_stmt *stmt)
{
    const auto *dbc = kivs_stmt_dbc(stmt);
    return handle_is_live(SERVER_KIND_DBC, dbc) && std::memcmp(dbc->tag, DBC_TAG, 4) == 0;
}

SQLRETURN kivs_describe_result(server_stmt *stmt, SQLRETURN rc, const char *name)
{
    if (!kivs_succeeded(rc) || kivs_succeeded(kivs_new_result_set(stmt, rc)))
        return rc;
    KIVS_LOG_EXIT("-%s()=SQL_ERROR (kivs_new_result_set failed)\n", name);
    return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_FAILED, "General error: kivs_new_result_set() failed");
}

void log_failing_sql(const server_dbc *dbc, const char *text, std::size_t length, SQLRETURN rc)
{
    char path[1100];
    if (!failing_sql_log_path(path, sizeof path))
        return;
    std::FILE *f = kiv_fopen_private_append(path);
    if (!f)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::fprintf(f, "%.2d-%.2d-%d %.2d:%.2d:%.2d ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min,
                 t.tm_sec);
    if (dbc)
        std::fprintf(f, "\"%s\" ", dbc->dsn);
    if (rc == SQL_NO_DATA)
        std::fputs("<NULL EFFECT> ", f);
    if (text && length)
        std::fwrite(text, 1, length, f);
    std::fputs("\r\n", f);
    std::fclose(f);
}

namespace {

SQLRETURN post_option_range(server_stmt *stmt)
{
    return kivs_post_stmt(stmt, "HY092", 0, "Option type out of range");
}

bool logging_failing_sql()
{
    return (ini_flags & KIVS_FLAG_LOG_FAILING_SQL) != 0;
}

// A result after which the statement's text goes to the failing-SQL log.
void note_failure(server_stmt *stmt, const char *text, std::size_t length, SQLRETURN rc)
{
    stmt->failing_sql_pending = 1;
    log_failing_sql(kivs_stmt_dbc(stmt), text, length, rc);
}

// The statement's next result set is described afresh.
void forget_description(server_stmt *stmt)
{
    stmt->flags &= ~(STMT_SERVER_DESCRIBED | KIVS_STMT_MOVED_ON);
}

void log_time()
{
    KIVS_LOG_BITS(KIVLOG_EXEC_TIME, "\ttime:%lu\n", static_cast<unsigned long>(std::time(nullptr)));
}

// A client's statement text with the application's own length: a length
// from 0 within the block, or SQL_NTS with a NUL inside the block.
bool text_length_ok(std::int32_t block_length, const char *text, SQLINTEGER length)
{
    if (block_length < 0)
        return false;
    if (length == SQL_NTS)
        return std::memchr(text, '\0', static_cast<std::size_t>(block_length)) != nullptr;
    return length >= 0 && length <= block_length;
}

// Frees the buffers of records from..last of desc and sets its count to 0;
// the record array stays. The driver has let go of them already.
void unbind_records(server_desc *desc, int from)
{
    if (!desc)
        return;
    for (int k = from; k < desc->records_allocated; ++k) {
        free_record_buffers(desc->records[k]);
        desc->records[k].octet_length = 0;
    }
    desc->count = 0;
}

// Whether a driver's token for data at execution lies within a record's data
// buffer: the first row's element, or a later row's.
bool token_in(const server_desc_record &r, SQLPOINTER token)
{
    if (!r.data_buffer)
        return false;
    const auto *begin = static_cast<const unsigned char *>(r.data_buffer);
    const auto *at = static_cast<const unsigned char *>(token);
    return at == begin || (at > begin && static_cast<SQLULEN>(at - begin) < r.bytes_allocated);
}

// Before an execution: every parameter status the driver may write is
// marked unwritten (PARAM_STATUS_UNWRITTEN), so that no status of an
// earlier execution, and no zero that reads as success, reaches the client
// for a set whose status the driver never wrote.
void mark_param_statuses(const server_stmt *stmt)
{
    const server_desc *apd = kivs_desc(stmt->apd);
    const server_desc *ipd = kivs_desc(stmt->ipd);
    if (!apd || !ipd || !ipd->status_array)
        return;
    auto *status = static_cast<SQLUSMALLINT *>(ipd->status_array);
    std::fill(status, status + std::min(apd->array_size, ipd->status_rows), PARAM_STATUS_UNWRITTEN);
}

}  // namespace

SQLRETURN s_sql_free_stmt(std::uint32_t handle, SQLSMALLINT option)
{
    static constexpr char NAME[] = "sql_free_stmt";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, option);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    // Checked before the driver lets go of its handle, so that a record is
    // never left behind around a freed driver statement.
    if (option == SQL_DROP && !kivs_stmt_dbc_live(stmt)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (invalid connection)\n", NAME);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_INTERNAL,
                              "General error: Internal server error (sql_free_stmt)");
    }
    const SQLRETURN rc = SQLFreeStmt(stmt->peer.driver, static_cast<SQLUSMALLINT>(option));
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (driver)\n", NAME, rc);
        return rc;
    }
    switch (option) {
    case SQL_CLOSE: break;
    case SQL_DROP: {
        auto *dbc = static_cast<server_dbc *>(stmt->connection);
        stmt->peer.driver = SQL_NULL_HSTMT;
        if (find_statement_in_list(dbc, stmt, nullptr, LIST_REMOVE))
            return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_FAILED, "General error: Failed to remove statement");
        break;
    }
    case SQL_UNBIND: unbind_records(static_cast<server_desc *>(stmt->ard), 0); break;
    case SQL_RESET_PARAMS: {
        auto *apd = static_cast<server_desc *>(stmt->apd);
        unbind_records(apd, 1);
        kivs_release_desc_recs(apd, 0, DESC_RELEASE_ALL);
        break;
    }
    default: return post_option_range(stmt);
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_close_cursor(std::uint32_t handle)
{
    static constexpr char NAME[] = "sql_close_cursor";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLCloseCursor(stmt->peer.driver);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_prepare(std::uint32_t handle, std::int32_t block_length, const char *text, SQLINTEGER length)
{
    static constexpr char NAME[] = "sql_prepare";
    if (kivlog_on(KIVLOG_SQL) && text && block_length > 0)
        log_msg_nosubs(block_length, text, 0);
    KIVS_LOG_ENTRY("%s(%u,%ld)\n", NAME, handle, static_cast<long>(length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    forget_description(stmt);
    // A text kept from an earlier prepare must not stand for this one.
    std::free(stmt->last_sql);
    stmt->last_sql = nullptr;
    if (!text)
        return kivs_post_stmt(stmt, "HY009", 0, "Invalid use of null pointer");
    if (!text_length_ok(block_length, text, length))
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    const kivs_terminated_text handed(text, static_cast<std::size_t>(block_length));
    if (!handed.text())
        return kivs_post_no_memory(&stmt->diag, kivs_stmt_dbc(stmt));
    const SQLRETURN rc = SQLPrepare(stmt->peer.driver, handed.text(), length);
    if (logging_failing_sql()) {
        if (!kivs_succeeded(rc)) {
            note_failure(stmt, text, static_cast<std::size_t>(block_length), rc);
        } else {
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(block_length), 1023);
            stmt->last_sql = static_cast<char *>(std::malloc(kept + 1));
            if (stmt->last_sql) {
                std::memcpy(stmt->last_sql, text, kept);
                stmt->last_sql[kept] = '\0';
            }
        }
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_execute(std::uint32_t handle)
{
    static constexpr char NAME[] = "sql_execute";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    // A prepared statement keeps the description of its first result set,
    // unless more results moved the IRD on to another one since.
    if (stmt->flags & KIVS_STMT_MOVED_ON)
        forget_description(stmt);
    log_time();
    mark_param_statuses(stmt);
    const SQLRETURN rc = SQLExecute(stmt->peer.driver);
    log_time();
    if (rc == SQL_NEED_DATA)
        stmt->dae_origin = 1;
    if (!kivs_succeeded(rc) && logging_failing_sql() && stmt->last_sql)
        note_failure(stmt, stmt->last_sql, std::strlen(stmt->last_sql), rc);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return kivs_describe_result(stmt, rc, NAME);
}

SQLRETURN s_sql_exec_direct(std::uint32_t handle, std::int32_t length, const char *text)
{
    static constexpr char NAME[] = "sql_exec_direct";
    if (kivlog_on(KIVLOG_SQL) && text && length > 0)
        log_msg_nosubs(length, text, 0);
    KIVS_LOG_ENTRY("%s(%u,%ld)\n", NAME, handle, static_cast<long>(length));
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    forget_description(stmt);
    if (!text)
        return kivs_post_stmt(stmt, "HY009", 0, "Invalid use of null pointer");
    if (length < 0) {
        // The block's length is what arrived; SQL_NTS cannot reach here as a
        // length, so any negative value is refused rather than handed on.
        return kivs_post_bad_length(&stmt->diag, kivs_stmt_dbc(stmt));
    }
    const kivs_terminated_text handed(text, static_cast<std::size_t>(length));
    if (length > 0 && text[length - 1] == '\0')
        --length;
    if (!handed.text())
        return kivs_post_no_memory(&stmt->diag, kivs_stmt_dbc(stmt));
    log_time();
    mark_param_statuses(stmt);
    const SQLRETURN rc = SQLExecDirect(stmt->peer.driver, handed.text(), length);
    log_time();
    if (rc == SQL_NEED_DATA)
        stmt->dae_origin = 2;
    if (!kivs_succeeded(rc) && logging_failing_sql())
        note_failure(stmt, text, static_cast<std::size_t>(length), rc);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return kivs_describe_result(stmt, rc, NAME);
}

SQLRETURN s_sql_more_results(std::uint32_t handle)
{
    static constexpr char NAME[] = "sql_more_results";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    forget_description(stmt);
    stmt->flags |= KIVS_STMT_MOVED_ON;
    const SQLRETURN rc = SQLMoreResults(stmt->peer.driver);
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return kivs_describe_result(stmt, rc, NAME);
}

SQLRETURN s_sql_setpos(std::uint32_t handle, SQLSMALLINT row_number, SQLSMALLINT operation, SQLSMALLINT lock_type)
{
    static constexpr char NAME[] = "sql_setpos";
    const auto row = static_cast<SQLUSMALLINT>(row_number);
    const auto op = static_cast<SQLUSMALLINT>(operation);
    const auto lock = static_cast<SQLUSMALLINT>(lock_type);
    KIVS_LOG_ENTRY("%s(%u,%u,%u,%u)\n", NAME, handle, row, op, lock);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    SQLRETURN refused = SQL_SUCCESS;
    if (op > SQL_ADD || lock > SQL_LOCK_UNLOCK)
        refused = post_option_range(stmt);
    else if (row == 0 && op == SQL_POSITION)
        refused = kivs_post_stmt_odbc3(stmt, "HY109", "Invalid cursor position");
    if (refused != SQL_SUCCESS) {
        KIVS_LOG_EXIT("-sql_setpos()=SQL_ERROR\n");
        return refused;
    }
    const SQLRETURN rc = SQLSetPos(stmt->peer.driver, row, op, lock);
    if (rc == SQL_NEED_DATA)
        stmt->dae_origin = 3;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_bulk_operations(std::uint32_t handle, SQLSMALLINT operation)
{
    static constexpr char NAME[] = "sql_bulk_operations";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, operation);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    if (operation < SQL_ADD || operation > SQL_FETCH_BY_BOOKMARK) {
        KIVS_LOG_EXIT("-sql_bulk_operations()=SQL_ERROR\n");
        return post_option_range(stmt);
    }
    const SQLRETURN rc = SQLBulkOperations(stmt->peer.driver, operation);
    if (rc == SQL_NEED_DATA)
        stmt->dae_origin = 4;
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}

SQLRETURN s_sql_param_data(std::uint32_t handle, SQLSMALLINT *number)
{
    static constexpr char NAME[] = "sql_param_data";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    SQLPOINTER token = nullptr;
    const SQLRETURN rc = SQLParamData(stmt->peer.driver, &token);
    if (rc != SQL_NEED_DATA) {
        KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
        return kivs_describe_result(stmt, rc, NAME);
    }
    KIVS_LOG_BITS(KIVLOG_DETAIL, "\tNEED_DATA\n");
    // Positioned and bulk operations send column data; executions parameters.
    const bool columns = stmt->dae_origin == 3 || stmt->dae_origin == 4;
    const auto *desc = static_cast<const server_desc *>(columns ? stmt->ard : stmt->apd);
    if (desc && desc->records) {
        const int last = std::min<int>(desc->count, desc->records_allocated - 1);
        for (int k = 1; k <= last; ++k) {
            if (token_in(desc->records[k], token)) {
                *number = static_cast<SQLSMALLINT>(k);
                KIVS_LOG_EXIT("-%s()=%d (returned parameter/column: %u)\n", NAME, rc, static_cast<unsigned>(k));
                return rc;
            }
        }
    }
    KIVS_LOG_EXIT("-%s()=SQL_ERROR (Failed to locate parameter)\n", NAME);
    return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_PARAM_NOT_BOUND, "General error: Parameter not bound (ParamData)");
}
