// s_sql_get_diag_rec: one diagnostic of a handle's list, the serving
// process's own records first, the driver's after them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rpc_server_calls.h"
#include "service/server_diag_calls.h"
#include "service/server_handler_frame.h"

// Fetches one diagnostic record by its number in the joined list, trying the own records first and
// otherwise asking the driver with the own count subtracted. Both branches fill the same local
// state, native error, message and lengths, so a single tail copies the state to the client and
// feeds the two logs.
SQLRETURN s_sql_get_diag_rec(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT rec_number, std::int32_t *state_length,
                             char *state, SQLINTEGER *native, std::int32_t *message_length, char *message,
                             SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    static constexpr char NAME[] = "sql_get_diag_rec";
    KIVS_LOG_ENTRY("%s(%d,%u,%d,%d)\n", NAME, type, handle, rec_number, buffer_length);
    // *state_length is room on entry and result on return, so it must be read before it is zeroed.
    const std::int32_t state_room = *state_length;
    *state_length = 0;
    *message_length = 0;
    diag_target t;
    if (!kivs_find_diag_target(type, handle, &t, NAME))
        return SQL_INVALID_HANDLE;
    char sqlstate[6] = {};
    SQLRETURN rc;
    const diag_record *own = t.diag->record_count > 0 ? diag_get_record(t.diag, rec_number) : nullptr;
    if (t.diag->record_count > 0)
        KIVS_LOG_BITS(KIVLOG_DIAG, "\tSome error records on server\n");
    if (own) {
        KIVS_LOG_BITS(KIVLOG_DIAG, "\tFound error record %d on server\n", rec_number);
        if (own->sqlstate)
            std::snprintf(sqlstate, sizeof sqlstate, "%s", own->sqlstate);
        *native = own->native;
        const char *text = (own->message ? own->message : "");
        const std::size_t full = std::strlen(text);
        rc = SQL_SUCCESS;
        // Below two bytes only a terminator would fit, so nothing is copied. For the message
        // "abcdef" and a length of 4, "abc" is written, *message_length becomes 4, *text_length 6,
        // and the result is SQL_SUCCESS_WITH_INFO.
        if (message && buffer_length >= 2) {
            const std::int32_t n = kivs_copy_cut(message, buffer_length, text);
            *message_length = n;
            if (static_cast<std::size_t>(n - 1) < full)
                rc = SQL_SUCCESS_WITH_INFO;
        } else if (full > 0) {
            rc = SQL_SUCCESS_WITH_INFO;
        }
        *text_length = static_cast<SQLSMALLINT>(std::min<std::size_t>(full, INT16_MAX));
    } else {
        const int driver_rec = rec_number - t.diag->record_count;
        // Keeps the cast below from wrapping: record -32768 less 1 own record is -32769, outside
        // the SQLSMALLINT range.
        if (driver_rec < INT16_MIN || !t.driver) {
            return SQL_ERROR;
        }
        rc = SQLGetDiagRec(type, t.driver, static_cast<SQLSMALLINT>(driver_rec), reinterpret_cast<SQLCHAR *>(sqlstate),
                           native, reinterpret_cast<SQLCHAR *>(message), buffer_length, text_length);
        if (!kivs_succeeded(rc)) {
            KIVS_LOG_EXIT("-%s()=%d (Drivers SQLGetDiagRec failed)\n", NAME, rc);
            return rc;
        }
        // Ensures termination before the array is printed as a string by the failing-SQL log.
        sqlstate[5] = '\0';
        *message_length = kiv_text_length(message, *text_length, buffer_length);
    }
    if (state) {
        const std::int32_t n = kiv_clamp_length(sizeof sqlstate, state_room);
        std::memcpy(state, sqlstate, static_cast<std::size_t>(n));
        state[n - 1] = n == 6 ? '\0' : state[n - 1];
        *state_length = n;
    }
    if (kivlog_on(KIVLOG_DIAG))
        log_diags(state ? sqlstate : nullptr, native, message && *message_length > 0 ? message : nullptr);
    // The flag is cleared after the line is written, so a failure is logged with the first record
    // fetched successfully and not again for the next ones.
    if (t.stmt && t.stmt->failing_sql_pending) {
        log_failing_sql_diags(t.stmt, sqlstate, native, message && *message_length > 0 ? message : nullptr);
        t.stmt->failing_sql_pending = 0;
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
