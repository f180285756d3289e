// The diagnostics calls of the serving process (s_sql_get_diag_rec,
// s_sql_get_diag_field_integer/_smallint/_string, s_sql_error), the copying
// of a driver handle's records into a server record (load_sql_diags), and
// the two files they feed.
//
// A handle's list is the serving process's own records, numbered from 1,
// then the driver's records renumbered to follow. Every value the driver
// writes goes into a buffer at least as large as the driver may write: a
// text into the client's block as the stub hands it (its slack takes what a
// driver writes past the length it was given), an SQLSTATE into six bytes of
// our own, of which only what the client's block holds is copied out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kiv_paths.h"
#include "settings/listener_settings.h"
#include "rpc_server_calls.h"
#include "safe_file.h"
#include "service/server_diag_calls.h"
#include "service/server_handler_frame.h"

namespace {

// Answers a client's requests for diagnostics by joining two lists for one handle: the records
// posted here, and the driver's, which are reached by subtracting the number of own records. The
// record and field handlers first resolve the handle through kivs_find_diag_target, which also
// decides whether the driver's list still counts, and then serve from the handle's own data or ask
// the driver. load_sql_diags works the other way and copies a driver handle's records into a
// server record's own list. s_sql_error stands apart and reads from the driver alone. Fetching a
// whole record can also feed the two log files.
bool find_target(SQLSMALLINT type, std::uint32_t handle, diag_target *t, const char *name)
{
    switch (type) {
    case SQL_HANDLE_ENV:
        if (server_env *e = lookup_env(handle)) {
            t->diag = &e->diag;
            t->driver = e->driver;
            return true;
        }
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE (invalid ENV)\n", name);
        return false;
    case SQL_HANDLE_DBC:
        if (server_dbc *c = lookup_dbc(handle)) {
            t->diag = &c->diag;
            t->driver = c->driver;
            return true;
        }
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE (Invalid DBC)\n", name);
        return false;
    case SQL_HANDLE_STMT:
        if (server_stmt *s = lookup_stmt(handle)) {
            t->diag = &s->diag;
            // A statement's driver handle sits in its peer part, unlike the other three kinds.
            // Only this case sets t->stmt, so the failing-SQL log, which tests that pointer, is
            // written for statements and for no other handle type.
            t->driver = s->peer.driver;
            t->stmt = s;
            return true;
        }
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE (invalid STMT)\n", name);
        return false;
    case SQL_HANDLE_DESC:
        if (server_desc *d = lookup_desc(handle)) {
            t->diag = &d->diag;
            t->driver = d->driver;
            return true;
        }
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE (Invalid DESC)\n", name);
        return false;
    default:
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE (Invalid HandleType)\n", name);
        return false;
    }
}

}  // namespace

// Resolves the handle and then settles whether the driver's records belong to the list. *t is
// complete only when this returns true; callers answer false with SQL_INVALID_HANDLE.
bool kivs_find_diag_target(SQLSMALLINT type, std::uint32_t handle, diag_target *t, const char *name)
{
    if (!find_target(type, handle, t, name))
        return false;
    // With DIAG_PEER_STALE set, the driver was not called for the latest request, so what it holds
    // describes an earlier call. Handlers that test driver_records then treat the own records as
    // the whole list.
    t->driver_records = (t->diag->flags & DIAG_PEER_STALE) == 0;
    return true;
}

// The count returned includes the terminator, so callers detect a cut by comparing the result
// minus 1 with the full length. For "HY000" and room 4, three characters and the terminator are
// written and 4 is returned; 3 is less than 5, so the text was cut.
std::int32_t kivs_copy_cut(char *out, std::int32_t room, const char *text)
{
    const std::size_t length = std::strlen(text);
    // room - 1 is converted to an unsigned type, so a room of 0 would become a huge limit and the
    // copy would no longer be bounded. Callers check the buffer length before they come here.
    const std::size_t n = std::min(length, static_cast<std::size_t>(room - 1));
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<std::int32_t>(n + 1);
}


// ---- the files ----------------------------------------------------------------

void log_diags(const char *sqlstate, const SQLINTEGER *native, const char *message)
{
    // The file is opened and closed again for each line, so no stream stays open between calls and
    // each line is flushed by the close.
    std::FILE *f = kiv_fopen_private_append(kiv_paths::server_diag_dump);
    if (!f)
        return;
    // The precision stops the read after six characters, whatever the length of the state passed
    // in. Each of the three parts is left out when its pointer is null, while the line end is
    // written in every case.
    if (sqlstate)
        std::fprintf(f, "sqlstate=%.6s ", sqlstate);
    if (native)
        std::fprintf(f, "native=%ld ", static_cast<long>(*native));
    if (message)
        std::fprintf(f, "\"%s\"", message);
    std::fputc('\n', f);
    std::fclose(f);
}

// Builds the path afresh on each call, so a changed ini_log_dir takes effect with the next line
// logged. When the result is false, out may be untouched or hold a cut path and must not be used.
bool failing_sql_log_path(char *out, std::size_t size)
{
    if (ini_log_dir[0] == '\0')
        return false;
    const int n = std::snprintf(out, size, "%s/%s", ini_log_dir, "kiv_sql.log");
    // snprintf returns the length the whole path needs, without the terminator. A result equal to
    // size therefore already means a cut: with 1100 bytes, 1099 characters fit and 1100 do not. A
    // negative result is an encoding error.
    return n > 0 && static_cast<std::size_t>(n) < size;
}

void log_failing_sql_diags(const server_stmt *, const char *sqlstate, const SQLINTEGER *native, const char *message)
{
    char path[1100];
    // An empty log directory or a path that is too long ends the call without a word, since
    // logging must not change the answer the client gets.
    if (!failing_sql_log_path(path, sizeof path))
        return;
    std::FILE *f = kiv_fopen_private_append(path);
    if (!f)
        return;
    const std::time_t now = std::time(nullptr);
    // localtime_r fills a structure of the caller's, so the result does not depend on the static
    // buffer that localtime shares between callers.
    std::tm t{};
    localtime_r(&now, &t);
    // The order is day, month, year in local time. tm_mon counts from 0 and tm_year from 1900, so
    // 5 March 2021, stored as 5, 2 and 121, is printed as 05-03-2021.
    std::fprintf(f, "%.2d-%.2d-%d %.2d:%.2d:%.2d ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min,
                 t.tm_sec);
    // Unlike log_diags, this line keeps a fixed shape: a missing state or message becomes an empty
    // quoted string and a missing native error becomes 0.
    std::fprintf(f, "SQLState=\"%s\", NativeError=%ld, Msg=\"%s\"\r\n", sqlstate ? sqlstate : "",
                 native ? static_cast<long>(*native) : 0L, message ? message : "");
    std::fclose(f);
}

// ---- copying the driver's records ---------------------------------------------

void load_sql_diags(int target_type, void *target, SQLSMALLINT source_type, SQLHANDLE source)
{
    static constexpr char NAME[] = "load_sql_diags";
    if (!target || !source)
        return;
    diag_header *diag = nullptr;
    // target_type picks the structure whose diag member receives the copies; source_type is
    // separate and goes only to the driver calls, so the two handles may be of different kinds.
    switch (target_type) {
    case SQL_HANDLE_ENV: diag = &static_cast<server_env *>(target)->diag; break;
    case SQL_HANDLE_DBC: diag = &static_cast<server_dbc *>(target)->diag; break;
    case SQL_HANDLE_STMT: diag = &static_cast<server_stmt *>(target)->diag; break;
    case SQL_HANDLE_DESC: diag = &static_cast<server_desc *>(target)->diag; break;
    default:
        KIVS_LOG_EXIT("\t-%s() (default hit - unrecognised handle)\n", NAME);
        return;
    }
    if (!target || !source)
        return;
    SQLINTEGER count = 0;
    // SQL_DIAG_NUMBER is a header field, read with record number 0. If even the count cannot be
    // had, nothing is copied.
    const SQLRETURN rc = SQLGetDiagField(source_type, source, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("\t-%s() (remote SQLGetDiagField=%d)\n", NAME, rc);
        return;
    }
    KIVS_LOG_BITS(KIVLOG_DIAG, "\t%ld diags found in driver\n", static_cast<long>(count));
    KIVS_LOG_BITS(KIVLOG_DIAG, "\tLoading %ld diags from driver into server\n", static_cast<long>(count));
    // The driver takes record numbers as SQLSMALLINT, so the loop ends at 32767 even when count is
    // larger. The counter itself is wider, so it can step past that limit and end the loop rather
    // than wrap to a negative number.
    for (SQLINTEGER n = 1; n <= count && n <= INT16_MAX; ++n) {
        const auto rec = static_cast<SQLSMALLINT>(n);
        // Each text is read into a buffer one byte larger than offered, so
        // that it is always terminated.
        const auto text = [&](SQLSMALLINT field, char *out, SQLSMALLINT size) {
            // Clearing size + 1 bytes keeps the text terminated even if the driver fills all size
            // bytes. The arrays below are declared one byte larger than the size passed for this
            // reason, for example message[1025] with 1024; both numbers must change together.
            std::memset(out, 0, static_cast<std::size_t>(size) + 1);
            SQLSMALLINT length = 0;
            // SQL_SUCCESS_WITH_INFO counts as success, so a text too long for the buffer is kept
            // in its cut form. A field the driver cannot supply becomes the literal text NULL
            // rather than an empty string.
            if (!kivs_succeeded(SQLGetDiagField(source_type, source, rec, field, out, size, &length)))
                std::strcpy(out, "NULL");
        };
        const auto number = [&](SQLSMALLINT field) -> long {
            SQLLEN value = 0;  // SQL_DIAG_ROW_NUMBER is an SQLLEN, the others SQLINTEGER
            if (!kivs_succeeded(SQLGetDiagField(source_type, source, rec, field, &value, 0, nullptr)))
                return 0;
            if (field == SQL_DIAG_ROW_NUMBER)
                return static_cast<long>(value);
            SQLINTEGER narrow = 0;
            // The driver writes an SQLINTEGER into the first four bytes of value and leaves the
            // rest at zero. Copying those bytes back keeps the sign: on a little-endian 64-bit
            // machine a native error of -1 would read as 4294967295 if the whole variable were
            // used. It also works for either byte order.
            std::memcpy(&narrow, &value, sizeof narrow);
            return narrow;
        };
        char class_origin[101], connection[257], message[1025], server[257], state[101], subclass[101];
        text(SQL_DIAG_CLASS_ORIGIN, class_origin, 100);
        const long column = number(SQL_DIAG_COLUMN_NUMBER);
        text(SQL_DIAG_CONNECTION_NAME, connection, 256);
        text(SQL_DIAG_MESSAGE_TEXT, message, 1024);
        const long native = number(SQL_DIAG_NATIVE);
        const long row = number(SQL_DIAG_ROW_NUMBER);
        text(SQL_DIAG_SERVER_NAME, server, 256);
        text(SQL_DIAG_SQLSTATE, state, 100);
        text(SQL_DIAG_SUBCLASS_ORIGIN, subclass, 100);
        // The driver's text as it gave it, byte for byte: no component in front.
        post_error(diag, DIAG_COPIED, class_origin[0] == 'I' ? DIAG_ISO_9075 : DIAG_ODBC_3_0, column,
                   connection[0] ? connection : COMPONENT_DEFAULT, server, native, row, subclass, state, "%s",
                   message);
    }
    KIVS_LOG_EXIT("\t-^%s()\n", NAME);
}

// ---- the handlers --------------------------------------------------------------

SQLRETURN s_sql_get_diag_field_integer(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT rec_number,
                                       SQLSMALLINT identifier, SQLINTEGER *value)
{
    static constexpr char NAME[] = "sql_get_diag_field_integer";
    KIVS_LOG_ENTRY("%s(%d,%u,%d,%d)\n", NAME, type, handle, rec_number, identifier);
    diag_target t;
    if (!kivs_find_diag_target(type, handle, &t, NAME))
        return SQL_INVALID_HANDLE;
    // Starts at zero because the driver may fill only the lower-addressed four bytes.
    SQLLEN wide = 0;  // the row counts are SQLLEN, every other field SQLINTEGER
    SQLRETURN rc;
    switch (identifier) {
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        // These three header fields exist for statements only, so other handle types are refused
        // here before the driver is asked. SQL_DIAG_NUMBER enters below this test and is valid for
        // all four types.
        if (type != SQL_HANDLE_STMT) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (Invalid DiagIdentifier for non-statement-handle)\n", NAME);
            return SQL_ERROR;
        }
        [[fallthrough]];
    case SQL_DIAG_NUMBER:
        // When the driver's list is stale the own count is the whole answer, and the driver is not
        // called at all.
        if (identifier == SQL_DIAG_NUMBER && !t.driver_records) {
            *value = t.diag->record_count;
            KIVS_LOG_EXIT("-%s(...)=0 Value=%ld (own records only)\n", NAME, static_cast<long>(*value));
            return SQL_SUCCESS;
        }
        rc = SQLGetDiagField(type, t.driver, rec_number, identifier, &wide, 0, nullptr);
        if (!kivs_succeeded(rc)) {
            KIVS_LOG_EXIT("-%s()=%d (Drivers SQLGetDiagField failed)\n", NAME, rc);
            return rc;
        }
        // Row counts are clamped because the client's value has 32 bits: 3000000000 rows are
        // reported as 2147483647 instead of wrapping to a negative number. The other fields are
        // four bytes wide and are taken from the start of wide.
        if (identifier == SQL_DIAG_CURSOR_ROW_COUNT || identifier == SQL_DIAG_ROW_COUNT) {
            *value = static_cast<SQLINTEGER>(std::clamp<SQLLEN>(wide, INT32_MIN, INT32_MAX));
        } else {
            SQLINTEGER narrow = 0;
            std::memcpy(&narrow, &wide, sizeof narrow);
            *value = narrow;
        }
        // The count must cover both lists, or a client that loops up to it would miss the last
        // records. With 2 own records and 3 from the driver the answer is 5.
        if (identifier == SQL_DIAG_NUMBER)
            *value += t.diag->record_count;
        KIVS_LOG_EXIT("-%s(...)=%d Value=%ld\n", NAME, rc, static_cast<long>(*value));
        return rc;
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
    case SQL_DIAG_NATIVE: {
        // Row, column and native error belong to a record, and records start at 1; number 0 is the
        // header.
        if (rec_number < 1) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (Invalid RecNumber for DiagIdentifier)\n", NAME);
            return SQL_ERROR;
        }
        if (rec_number <= t.diag->record_count) {
            const diag_record *r = diag_get_record(t.diag, rec_number);
            if (!r)
                return SQL_NO_DATA;
            *value = identifier == SQL_DIAG_ROW_NUMBER ? r->row : identifier == SQL_DIAG_COLUMN_NUMBER ? r->column : r->native;
            KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
            return SQL_SUCCESS;
        }
        if (!t.driver_records)
            return SQL_NO_DATA;
        // With 3 own records, record 5 of the joined list is the driver's record 2. rec_number is
        // greater than the own count here, so the driver's number is at least 1.
        const auto driver_rec = static_cast<SQLSMALLINT>(rec_number - t.diag->record_count);
        rc = SQLGetDiagField(type, t.driver, driver_rec, identifier, &wide, 0, nullptr);
        if (!kivs_succeeded(rc)) {
            KIVS_LOG_EXIT("-%s()=%d (Drivers SQLGetDiagField failed)\n", NAME, rc);
            return rc;
        }
        if (identifier == SQL_DIAG_ROW_NUMBER) {
            *value = static_cast<SQLINTEGER>(std::clamp<SQLLEN>(wide, INT32_MIN, INT32_MAX));
        } else {
            SQLINTEGER narrow = 0;
            std::memcpy(&narrow, &wide, sizeof narrow);
            *value = narrow;
        }
        KIVS_LOG_EXIT("-%s(...)=%d Value=%ld\n", NAME, rc, static_cast<long>(*value));
        return rc;
    }
    default:
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Invalid DiagIdentifier)\n", NAME);
        return SQL_ERROR;
    }
}

// Serves the one header field that is an SQLSMALLINT, the return code; every other identifier is
// an error.
SQLRETURN s_sql_get_diag_field_smallint(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT rec_number,
                                        SQLSMALLINT identifier, SQLSMALLINT *value)
{
    static constexpr char NAME[] = "sql_get_diag_field_smallint";
    KIVS_LOG_ENTRY("%s(%d,%u,%d,%d)\n", NAME, type, handle, rec_number, identifier);
    diag_target t;
    if (!kivs_find_diag_target(type, handle, &t, NAME))
        return SQL_INVALID_HANDLE;
    if (identifier != SQL_DIAG_RETURNCODE) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Request for short diag field for something other than SQL_DIAG_RETURNECODE)\n",
                      NAME);
        return SQL_ERROR;
    }
    // A return code set by the serving process takes precedence over the driver's, which may
    // belong to a different call. The driver is asked only when the flag is clear.
    if (t.diag->flags & DIAG_RETURN_CODE_SET) {
        *value = t.diag->return_code;
        KIVS_LOG_EXIT("-%s()=SQL_SUCCESS Value=%d\n", NAME, *value);
        return SQL_SUCCESS;
    }
    SQLLEN wide = 0;
    const SQLRETURN rc = SQLGetDiagField(type, t.driver, rec_number, identifier, &wide, 0, nullptr);
    // Takes the first two bytes of the zeroed variable, where the driver put its SQLRETURN. On
    // failure *value is left as it was.
    if (kivs_succeeded(rc))
        std::memcpy(value, &wide, sizeof *value);
    return rc;
}

// Returns two lengths: *out_length is the number of bytes to send back, set to 0 first so that
// every early return sends no text, and *string_length is the length of the text without its
// terminator.
SQLRETURN s_sql_get_diag_field_string(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT rec_number,
                                      SQLSMALLINT identifier, std::int32_t *out_length, char *out,
                                      SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    static constexpr char NAME[] = "sql_get_diag_field_string";
    KIVS_LOG_ENTRY("%s(%d,%u,%d,%d,%d)\n", NAME, type, handle, rec_number, identifier, buffer_length);
    *out_length = 0;
    diag_target t;
    if (!kivs_find_diag_target(type, handle, &t, NAME))
        return SQL_INVALID_HANDLE;
    // Tells record fields, which are numbered across both lists, from the one header field handled
    // here, which has no counterpart among the own records.
    bool record_field = true;
    switch (identifier) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
        if (rec_number < 1) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (Negative RecNumber and request for non-header field)\n", NAME);
            return SQL_ERROR;
        }
        break;
    case SQL_DIAG_DYNAMIC_FUNCTION:
        if (type != SQL_HANDLE_STMT) {
            KIVS_LOG_EXIT("-%s()=SQL_ERROR (Query for SQL_DIAG_DYNAMIC_FUNCTION on non statement handle)\n", NAME);
            return SQL_ERROR;
        }
        record_field = false;
        break;
    default:
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Invalid DiagIdentifier)\n", NAME);
        return SQL_ERROR;
    }
    if (record_field && rec_number <= t.diag->record_count) {
        const diag_record *r = diag_get_record(t.diag, rec_number);
        if (!r)
            return SQL_NO_DATA;
        const char *text = nullptr;
        switch (identifier) {
        case SQL_DIAG_SQLSTATE: text = r->sqlstate; break;
        case SQL_DIAG_MESSAGE_TEXT: text = r->message; break;
        case SQL_DIAG_CLASS_ORIGIN: text = r->class_origin; break;
        case SQL_DIAG_SUBCLASS_ORIGIN: text = r->subclass_origin; break;
        case SQL_DIAG_CONNECTION_NAME: text = r->component; break;
        default: text = r->server_name; break;
        }
        // A text the own record does not have is answered as an empty string, so the length and
        // copy steps below need no null case.
        if (!text)
            text = "";
        const std::size_t length = std::strlen(text);
        *string_length = static_cast<SQLSMALLINT>(std::min<std::size_t>(length, INT16_MAX));
        if (!out || buffer_length < 1) {
            KIVS_LOG_EXIT("-%s(*StringLengthPtr=%d)=%d\n", NAME, 0, SQL_SUCCESS_WITH_INFO);
            *string_length = 0;
            return SQL_SUCCESS_WITH_INFO;
        }
        *out_length = kivs_copy_cut(out, buffer_length, text);
        // *string_length keeps the full length, up to 32767, even when the text is cut, so the
        // client can learn how much room it needs. "HY000" in a 4-byte buffer gives *out_length 4,
        // *string_length 5 and SQL_SUCCESS_WITH_INFO.
        const SQLRETURN rc = static_cast<std::size_t>(*out_length - 1) < length ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
        KIVS_LOG_EXIT("-%s(*StringLengthPtr=%d)=%d\n", NAME, *string_length, rc);
        return rc;
    }
    if (record_field && !t.driver_records)
        return SQL_NO_DATA;
    // Only a record field is renumbered. For SQL_DIAG_DYNAMIC_FUNCTION the client's number goes to
    // the driver unchanged, because it names the header and not a place in the list.
    const int driver_rec = record_field ? rec_number - t.diag->record_count : rec_number;
    // No room, no buffer: the driver manager copies a record of its own
    // that does not fit with buffer_length - 1 as the count, which a zero
    // or negative length makes a copy of the whole address space.
    const SQLRETURN rc = SQLGetDiagField(type, t.driver, static_cast<SQLSMALLINT>(driver_rec), identifier,
                                         out && buffer_length > 0 ? out : nullptr, buffer_length, string_length);
    if (kivs_succeeded(rc))
        *out_length = kiv_text_length(out, *string_length, buffer_length);
    return rc;
}

// Passes the older SQLError call through to the driver without looking at the own records.
// *state_length carries the room of state on entry and the bytes to send back on return.
SQLRETURN s_sql_error(std::uint32_t env_id, std::uint32_t dbc_id, std::uint32_t stmt_id, std::int32_t *state_length,
                      char *state, SQLINTEGER *native, std::int32_t *message_length, char *message,
                      SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    // The room must be saved before the next line zeroes the shared variable.
    const std::int32_t state_room = *state_length;
    *state_length = 0;
    *message_length = 0;
    server_env *env = env_id ? lookup_env(env_id) : nullptr;
    server_dbc *dbc = dbc_id ? lookup_dbc(dbc_id) : nullptr;
    server_stmt *stmt = stmt_id ? lookup_stmt(stmt_id) : nullptr;
    // An id of 0 means that handle was not given. Every id that was given must be live, and at
    // least one is needed; one dead id fails the call even if the others are good.
    if ((env_id && !env) || (dbc_id && !dbc) || (stmt_id && !stmt) || (!env_id && !dbc_id && !stmt_id))
        return SQL_INVALID_HANDLE;
    // SQLError writes five characters and a terminator with no length argument, so the driver gets
    // this array and not the client's block, which may be smaller.
    char sqlstate[6] = {};
    const SQLRETURN rc = SQLError(env ? env->driver : SQL_NULL_HENV, dbc ? dbc->driver : SQL_NULL_HDBC,
                                  stmt ? stmt->peer.driver : SQL_NULL_HSTMT, reinterpret_cast<SQLCHAR *>(sqlstate),
                                  native, reinterpret_cast<SQLCHAR *>(message), buffer_length, text_length);
    KIVS_LOG_EXIT("-sql_error()=%d\n", rc);
    if (!kivs_succeeded(rc))
        return rc;
    sqlstate[5] = '\0';
    if (state) {
        *state_length = kiv_clamp_length(sizeof sqlstate, state_room);
        std::memcpy(state, sqlstate, static_cast<std::size_t>(*state_length));
    }
    *message_length = kiv_text_length(message, *text_length, buffer_length);
    return rc;
}

// One diagnostic of a handle's list: the serving process's own records
// first, the driver's after them.
SQLRETURN s_sql_get_diag_rec(SQLSMALLINT type, std::uint32_t handle, SQLSMALLINT rec_number, std::int32_t *state_length,
                             char *state, SQLINTEGER *native, std::int32_t *message_length, char *message,
                             SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    static constexpr char NAME[] = "sql_get_diag_rec";
    KIVS_LOG_ENTRY("%s(%d,%u,%d,%d)\n", NAME, type, handle, rec_number, buffer_length);
    // The same variable brings the room of state in and takes the length out, so it is read before
    // it is cleared.
    const std::int32_t state_room = *state_length;
    *state_length = 0;
    *message_length = 0;
    diag_target t;
    if (!kivs_find_diag_target(type, handle, &t, NAME))
        return SQL_INVALID_HANDLE;
    char sqlstate[6] = {};
    SQLRETURN rc;
    // A null result, for a number the own list does not hold, sends the request on to the driver's
    // records.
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
        // One byte would hold only the terminator, so such a buffer gets no text and
        // *message_length stays 0. A non-empty message is then reported as SQL_SUCCESS_WITH_INFO,
        // and *text_length still tells its full length.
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
        if (!t.driver_records)
            return SQL_NO_DATA;
        // Subtracting the own count can leave the SQLSMALLINT range: -32768 with 1 own record
        // gives -32769, which the cast below would wrap to 32767, a valid-looking record number.
        if (driver_rec < INT16_MIN || !t.driver) {
            return SQL_ERROR;
        }
        rc = SQLGetDiagRec(type, t.driver, static_cast<SQLSMALLINT>(driver_rec), reinterpret_cast<SQLCHAR *>(sqlstate),
                           native, reinterpret_cast<SQLCHAR *>(message), buffer_length, text_length);
        if (!kivs_succeeded(rc)) {
            KIVS_LOG_EXIT("-%s()=%d (Drivers SQLGetDiagRec failed)\n", NAME, rc);
            return rc;
        }
        sqlstate[5] = '\0';
        *message_length = kiv_text_length(message, *text_length, buffer_length);
    }
    // Both branches leave the state in the local array, so this one step serves own and driver
    // records alike.
    if (state) {
        const std::int32_t n = kiv_clamp_length(sizeof sqlstate, state_room);
        std::memcpy(state, sqlstate, static_cast<std::size_t>(n));
        state[n - 1] = n == 6 ? '\0' : state[n - 1];
        *state_length = n;
    }
    // Parts the client did not ask for, or that came back empty, are passed as null and so are
    // missing from the line.
    if (kivlog_on(KIVLOG_DIAG))
        log_diags(state ? sqlstate : nullptr, native, message && *message_length > 0 ? message : nullptr);
    // Clearing the flag limits the log to one line for each time it is set: the first record
    // fetched is logged, and later fetches on the same statement are not. Returns made earlier in
    // this function leave it set.
    if (t.stmt && t.stmt->failing_sql_pending) {
        log_failing_sql_diags(t.stmt, sqlstate, native, message && *message_length > 0 ? message : nullptr);
        t.stmt->failing_sql_pending = 0;
    }
    KIVS_LOG_EXIT("-%s()=%d\n", NAME, rc);
    return rc;
}
