// What the statement handlers of the serving process share: the record's
// connection, their own refusals, and the failing-SQL log.
//
// The handlers themselves (s_sql_prepare ...) are declared by the generated
// rpc_server_calls.h.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "service/server_handles.h"

// Server flag bit beside STMT_SERVER_DESCRIBED: more results moved the IRD
// on from the result set that an execution described, so the next execution
// of a prepared statement describes again.
inline constexpr std::uint32_t KIVS_STMT_MOVED_ON = 0x100;

inline const server_dbc *kivs_stmt_dbc(const server_stmt *stmt)
{
    return static_cast<const server_dbc *>(stmt->connection);
}

// One record of the server's own on the statement; SQL_ERROR.
SQLRETURN kivs_post_stmt(server_stmt *stmt, const char *sqlstate, long native, const char *text);

// The same, native 0, with the class origin "ODBC 3.0".
SQLRETURN kivs_post_stmt_odbc3(server_stmt *stmt, const char *sqlstate, const char *text);

// True while the statement's connection is a live connection record.
bool kivs_stmt_dbc_live(const server_stmt *stmt);

// After a call that may open a result set: on success the new result set is
// described into the IRD (kivs_new_result_set); when that fails, HY000
// native 6 "General error: kivs_new_result_set() failed" and SQL_ERROR.
// Otherwise the call's own result.
SQLRETURN kivs_describe_result(server_stmt *stmt, SQLRETURN rc, const char *name);

// Appends one entry for a failing statement text to <LogDir>/kiv_sql.log:
// the local time, the connection's data source in quotes (with a
// connection), "<NULL EFFECT> " for SQL_NO_DATA, the text's `length` bytes
// as they are, and "\r\n". Skipped without a word when LogDir is empty or the
// file cannot be opened.
void log_failing_sql(const server_dbc *dbc, const char *text, std::size_t length, SQLRETURN rc);

// A client's text block as a driver may be handed it: some drivers measure
// a text with strlen even when they are given its length, so a block
// without a NUL of its own is copied with one after it. text() is null when
// that copy could not be made.
class kivs_terminated_text {
public:
    kivs_terminated_text(const char *block, std::size_t length) : text_(block)
    {
        if (!block || std::memchr(block, '\0', length))
            return;
        copy_ = static_cast<char *>(std::malloc(length + 1));
        if (copy_) {
            std::memcpy(copy_, block, length);
            copy_[length] = '\0';
        }
        text_ = copy_;
    }
    ~kivs_terminated_text() { std::free(copy_); }
    kivs_terminated_text(const kivs_terminated_text &) = delete;
    kivs_terminated_text &operator=(const kivs_terminated_text &) = delete;
    SQLCHAR *text() const { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(text_)); }

private:
    const char *text_;
    char *copy_ = nullptr;
};
