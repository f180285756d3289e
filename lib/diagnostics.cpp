// Diagnostics of the client's handles. Serves SQLGetDiagRec,
// SQLGetDiagField and SQLError.
//
// A handle's client records come first, numbered 1 to N; the records the
// serving process holds for the server's handle follow as N+1 onwards and
// are read remotely, one call per request. Header fields come from the
// server, except a return code the client recorded itself. When a call
// copied the server's records into the handle (a warning of a fetch or of a
// call that opened a result set), the server's copies are not counted again;
// after a call that made no remote call (a local refusal, a row served from
// a block) the server's records are an earlier call's and are not shown.
#include "diagnostics.h"

#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "client_handles.h"
#include "handle_registry.h"
#include "kiv_paths.h"
#include "kivlog.h"
#include "qmrpc.h"
#include "rpc_client_calls.h"
#include "safe_file.h"
#include "server_diags.h"

namespace {

// The diagnostic header embedded in the client handle, picked by handle type because the handle
// itself arrives untyped. Null for any other type, which the entry points turn into
// SQL_INVALID_HANDLE. The cast trusts the type, so a handle must match it.
diag_header *header_of(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    switch (handle_type) {
    case SQL_HANDLE_ENV: return &static_cast<client_env *>(handle)->diag;
    case SQL_HANDLE_DBC: return &static_cast<client_dbc *>(handle)->diag;
    case SQL_HANDLE_STMT: return &static_cast<client_stmt *>(handle)->diag;
    case SQL_HANDLE_DESC: return &static_cast<client_desc *>(handle)->diag;
    default: return nullptr;
    }
}

// The whole length goes to *length; at most buffer_length - 1 characters
// and a terminator into a buffer of positive length. Truncated (when the
// text does not fit with its terminator): SQL_SUCCESS_WITH_INFO, no record.
template <typename Length>
SQLRETURN copy_text(const char *text, SQLCHAR *buffer, SQLSMALLINT buffer_length, Length *length)
{
    // Null text counts as an empty string of length 0.
    const std::size_t n = text ? std::strlen(text) : 0;
    // The length is stored before the buffer is looked at, so a caller can pass a null buffer to
    // learn the size it needs and still get SQL_SUCCESS.
    if (length)
        *length = static_cast<Length>(n);
    if (!buffer)
        return SQL_SUCCESS;
    // With a length of 0 or less nothing is written, not even a terminator.
    if (buffer_length > 0) {
        const std::size_t copied = n < static_cast<std::size_t>(buffer_length) ? n : buffer_length - 1;
        if (copied)
            std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    // For "abc" a buffer of 4 takes the text and terminator and gives SQL_SUCCESS; a buffer of 3
    // takes "ab" and gives SQL_SUCCESS_WITH_INFO, because 3 >= 3 leaves no room for the
    // terminator. A buffer length of 0 counts as truncation even for empty text.
    return n >= static_cast<std::size_t>(buffer_length > 0 ? buffer_length : 0) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// One line per successful answer under the diagnostics log bit; column -1:
// not known.
void dump(const char *sqlstate, const SQLINTEGER *native, const char *message, SQLINTEGER column)
{
    // If the file cannot be opened the line is dropped, and the caller's answer is unaffected.
    std::FILE *f = kiv_fopen_private_append(kiv_paths::client_diag_dump);
    if (!f)
        return;
    if (sqlstate)
        std::fprintf(f, "sqlstate=%.6s ", sqlstate);
    if (native)
        std::fprintf(f, "native=%ld ", static_cast<long>(*native));
    if (message)
        std::fprintf(f, "\"%s\"", message);
    // SQL_COLUMN_NUMBER_UNKNOWN is -2, so it does not collide with the -1 that leaves the column
    // out of the line.
    if (column == SQL_COLUMN_NUMBER_UNKNOWN)
        std::fputs(" Column=Unknown", f);
    else if (column != -1)
        std::fprintf(f, " Column=%ld", static_cast<long>(column));
    std::fputc('\n', f);
    std::fclose(f);
}

// The server's side of a client handle: the connection that carries the
// request and the server's handle (0 when there is none). For an
// environment, the connection chosen to answer for it, or none.
struct remote_side {
    client_dbc *dbc = nullptr;
    std::uint32_t handle = 0;
};

// Only looks up the pair and checks nothing about the connection. Callers must test the
// connection, its rpc handle and the link before they use the result.
remote_side remote_of(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    switch (handle_type) {
    case SQL_HANDLE_ENV: {
        client_dbc *d = choose_remote_env_for_diags(static_cast<client_env *>(handle));
        return {d, d ? d->remote_environment : 0};
    }
    case SQL_HANDLE_DBC: {
        auto *d = static_cast<client_dbc *>(handle);
        return {d, d->remote_connection};
    }
    case SQL_HANDLE_STMT: {
        auto *s = static_cast<client_stmt *>(handle);
        return {static_cast<client_dbc *>(s->connection), s->peer.remote};
    }
    // Descriptors take the default branch. Both callers have already turned away unknown types
    // through header_of, so nothing else arrives here.
    default: {
        auto *d = static_cast<client_desc *>(handle);
        return {d->connection, d->remote};
    }
    }
}

// The kind decides how a field is answered: header fields ignore the record number, header_stmt
// fields are accepted on statement handles only, and record fields need a record number of 1 or
// more.
enum class field_kind { header, header_stmt, record_int, record_text, unknown };

field_kind kind_of(SQLSMALLINT identifier)
{
    switch (identifier) {
    case SQL_DIAG_RETURNCODE:
    case SQL_DIAG_NUMBER: return field_kind::header;
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE: return field_kind::header_stmt;
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
    case SQL_DIAG_NATIVE: return field_kind::record_int;
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: return field_kind::record_text;
    default: return field_kind::unknown;
    }
}

// The dynamic function name is a header field but still text, so it needs the same buffer length
// check and string call as the record texts.
bool is_text(SQLSMALLINT identifier)
{
    return kind_of(identifier) == field_kind::record_text || identifier == SQL_DIAG_DYNAMIC_FUNCTION;
}

// Called only for identifiers that kind_of puts under record_text, which leaves
// SQL_DIAG_SERVER_NAME as the one case for the default. A new text field needs its own case here,
// or it would return the server name.
const char *record_text(const diag_record &r, SQLSMALLINT identifier)
{
    switch (identifier) {
    case SQL_DIAG_SQLSTATE: return r.sqlstate;
    case SQL_DIAG_MESSAGE_TEXT: return r.message;
    case SQL_DIAG_CLASS_ORIGIN: return r.class_origin;
    case SQL_DIAG_SUBCLASS_ORIGIN: return r.subclass_origin;
    case SQL_DIAG_CONNECTION_NAME: return r.component;
    default: return r.server_name;
    }
}

// As with record_text, the default stands for the one remaining identifier of its kind,
// SQL_DIAG_NATIVE.
SQLINTEGER record_int(const diag_record &r, SQLSMALLINT identifier)
{
    switch (identifier) {
    case SQL_DIAG_ROW_NUMBER: return r.row;
    case SQL_DIAG_COLUMN_NUMBER: return r.column;
    default: return r.native;
    }
}

// The row counts and the row number are SQLLEN fields; the others SQLINTEGER.
void write_int(SQLSMALLINT identifier, SQLINTEGER v, SQLPOINTER value)
{
    // The width matters to the caller: where SQLLEN is 64 bits, a 32-bit store would leave half of
    // the application's variable unset, and a 64-bit store into an SQLINTEGER would overwrite what
    // lies behind it.
    if (identifier == SQL_DIAG_CURSOR_ROW_COUNT || identifier == SQL_DIAG_ROW_COUNT ||
        identifier == SQL_DIAG_ROW_NUMBER)
        *static_cast<SQLLEN *>(value) = v;
    else
        *static_cast<SQLINTEGER *>(value) = v;
}

}  // namespace

// Tries the client's list first and goes to the server only when the record is not there, so
// client records can be read without a connection.
SQLRETURN kiv_SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *sqlstate,
                            SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    const diag_header *h = header_of(handle_type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (kivlog_on(KIVLOG_DIAG))
        log_msg("\t%d records on client according to header\n", static_cast<int>(h->record_count));
    if (record < 1)
        return SQL_ERROR;
    if (const diag_record *r = diag_get_record(h, record)) {
        if (sqlstate) {
            // The caller's buffer must hold six bytes. Clearing them all first terminates a state
            // shorter than five characters and leaves an empty string when the record has none.
            std::memset(sqlstate, 0, 6);
            if (r->sqlstate)
                std::memcpy(sqlstate, r->sqlstate, std::strlen(r->sqlstate) < 5 ? std::strlen(r->sqlstate) : 5);
        }
        if (native)
            *native = r->native;
        const SQLRETURN rc = copy_text(r->message, message, buffer_length, text_length);
        if (kivlog_on(KIVLOG_DIAG))
            dump(reinterpret_cast<const char *>(sqlstate), native, message ? r->message : nullptr, -1);
        return rc;
    }
    if (kivlog_on(KIVLOG_DIAG))
        log_msg("\trecord %d NOT found on client\n", static_cast<int>(record));
    const remote_side side = remote_of(handle_type, handle);
    // An environment has no server of its own; when no connection was chosen to answer for it, the
    // list ends with the client's records.
    if (handle_type == SQL_HANDLE_ENV && !side.dbc)
        return SQL_NO_DATA;
    const char *refusal = nullptr;
    // The order matters: each test uses a pointer that the test before it has established.
    if (kivc_chk_handle(KIVC_HANDLE_DBC, side.dbc) != 0)
        refusal = "no valid dbc";
    else if (!side.dbc->rpc)
        refusal = "no valid rpc handle";
    else if (!RPCIsConnected(side.dbc->rpc))
        refusal = "not connected";
    else if (side.dbc->link_dead)
        refusal = "connection dead";
    if (refusal) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLGetDiagRec()=SQL_ERROR (%s)\n", refusal);
        return SQL_ERROR;
    }
    // The server's records of this call were copied in: they are the client's.
    if ((h->flags & (DIAG_PEER_RECORDS_COPIED | DIAG_PEER_STALE)) || side.handle == 0)
        return SQL_NO_DATA;
    // The server numbers its own records from 1. With 2 records on the client, a request for
    // record 3 becomes server record 1.
    const auto server_record = static_cast<SQLSMALLINT>(record - h->record_count);
    if (kivlog_on(KIVLOG_DIAG))
        log_msg("\tNow looking for error record %d on server\n", static_cast<int>(server_record));
    // The state is collected locally, so the caller's sqlstate changes only after a successful
    // read and may be null.
    char state[6] = {};
    // A null message buffer is announced with capacity 0, whatever buffer_length says.
    std::int32_t capacity = message ? buffer_length : 0;
    const SQLRETURN rc = sql_get_diag_rec(side.dbc->rpc, handle_type, side.handle, server_record, state, native,
                                          &capacity, reinterpret_cast<char *>(message), buffer_length, text_length);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    if (sqlstate)
        std::memcpy(sqlstate, state, sizeof state);
    if (kivlog_on(KIVLOG_DIAG)) {
        SQLINTEGER column = -1;
        sql_get_diag_field_integer(side.dbc->rpc, handle_type, side.handle, 1, SQL_DIAG_COLUMN_NUMBER, &column);
        const bool has_text = message && buffer_length > 0;
        dump(sqlstate ? state : nullptr, native, has_text ? reinterpret_cast<const char *>(message) : nullptr, column);
    }
    return rc;
}

SQLRETURN kiv_SQLGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT identifier,
                              SQLPOINTER value, SQLSMALLINT buffer_length, SQLSMALLINT *string_length)
{
    const diag_header *h = header_of(handle_type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    const field_kind kind = kind_of(identifier);
    const bool record_field = kind == field_kind::record_int || kind == field_kind::record_text;
    // Header fields are let through with any record number; record fields must name a record from
    // 1 upwards.
    if (kind == field_kind::unknown || (record_field && record < 1))
        return SQL_ERROR;
    if (is_text(identifier) && buffer_length < 0) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLGetDiagField=SQL_ERROR (invalid BufferLength)\n");
        return SQL_ERROR;
    }
    if (kind == field_kind::header_stmt && handle_type != SQL_HANDLE_STMT) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLGetDiagField()=SQL_ERROR (invalid DiagIdentifier)\n");
        return SQL_ERROR;
    }
    // A return code recorded on the client takes precedence over the server's, and needs no
    // connection.
    if (identifier == SQL_DIAG_RETURNCODE && (h->flags & DIAG_RETURN_CODE_SET)) {
        if (value)
            *static_cast<SQLRETURN *>(value) = h->return_code;
        return SQL_SUCCESS;
    }
    if (record_field) {
        if (const diag_record *r = diag_get_record(h, record)) {
            if (kind == field_kind::record_text)
                return copy_text(record_text(*r, identifier), static_cast<SQLCHAR *>(value), buffer_length,
                                 string_length);
            if (value)
                write_int(identifier, record_int(*r, identifier), value);
            return SQL_SUCCESS;
        }
    }

    // The server's part: header fields, and records beyond the client's.
    const bool number = identifier == SQL_DIAG_NUMBER;
    // The record count when only the client's records apply. It lets SQL_DIAG_NUMBER succeed in
    // the cases below where there is no server to ask, which kiv_SQLError relies on to start its
    // sequence.
    const auto client_count = [&] {
        if (value)
            *static_cast<SQLINTEGER *>(value) = h->record_count;
        return SQL_SUCCESS;
    };
    const remote_side side = remote_of(handle_type, handle);
    if (handle_type == SQL_HANDLE_ENV && !side.dbc)
        return number ? client_count() : SQL_NO_DATA;
    if (kivc_chk_handle(KIVC_HANDLE_DBC, side.dbc) != 0)
        return SQL_NO_DATA;
    if (!side.dbc->rpc)
        return number ? client_count() : SQL_NO_DATA;
    if (!RPCIsConnected(side.dbc->rpc))
        return number ? client_count() : SQL_ERROR;
    if (side.handle == 0)
        return number ? client_count() : SQL_NO_DATA;
    // The server's records of this call were copied in: they are the client's.
    if (h->flags & (DIAG_PEER_RECORDS_COPIED | DIAG_PEER_STALE)) {
        if (number)
            return client_count();
        if (record_field)
            return SQL_NO_DATA;
    }
    // Only record fields are renumbered past the client's records; for a header field the number
    // is passed on as it came.
    const auto server_record = static_cast<SQLSMALLINT>(record_field ? record - h->record_count : record);
    RpcHandle *rpc = side.dbc->rpc;
    // The return code is a 16-bit field, so it has its own call and stays out of the integer path
    // below.
    if (identifier == SQL_DIAG_RETURNCODE)
        return sql_get_diag_field_smallint(rpc, handle_type, side.handle, server_record, identifier,
                                           static_cast<SQLSMALLINT *>(value));
    if (is_text(identifier)) {
        std::int32_t capacity = value ? buffer_length : 0;
        return sql_get_diag_field_string(rpc, handle_type, side.handle, server_record, identifier, &capacity,
                                         static_cast<char *>(value), buffer_length, string_length);
    }
    // Read into a local first, so the caller's value stays untouched on failure and the client's
    // count can be added before it is stored.
    SQLINTEGER remote = 0;
    const SQLRETURN rc = sql_get_diag_field_integer(rpc, handle_type, side.handle, server_record, identifier, &remote);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    if (number) {
        if (kivlog_on(KIVLOG_DIAG))
            log_msg("\t\tlocal: %d remote: %ld\n", static_cast<int>(h->record_count), static_cast<long>(remote));
        // The application sees one list: 2 records on the client and 3 on the server give 5.
        remote += h->record_count;
    }
    if (value)
        write_int(identifier, remote, value);
    return rc;
}

SQLRETURN kiv_SQLError(SQLSMALLINT handle_type, SQLHANDLE handle, SQLCHAR *sqlstate, SQLINTEGER *native,
                       SQLCHAR *message, SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    diag_header *h = header_of(handle_type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    // A value of -1 means no sequence is running. The count is then taken once and kept in the
    // header with the next record number, so later calls continue where the last one stopped.
    if (h->error_remaining == -1) {
        if (kivlog_on(KIVLOG_DIAG))
            log_msg("\tNo existing SQLError sequence\n");
        SQLINTEGER count = 0;
        const SQLRETURN rc = kiv_SQLGetDiagField(handle_type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
        if (!SQL_SUCCEEDED(rc)) {
            h->error_remaining = -1;
            return rc;
        }
        h->error_remaining = count;
        h->error_next = 1;
        if (kivlog_on(KIVLOG_DIAG))
            log_msg("\t%d errors returned\n", static_cast<int>(count));
    }
    if (h->error_remaining > 0) {
        const SQLRETURN rc = kiv_SQLGetDiagRec(handle_type, handle, static_cast<SQLSMALLINT>(h->error_next), sqlstate,
                                               native, message, buffer_length, text_length);
        // The cursor moves before the result is examined, so a record that fails to read is passed
        // over by the next call and not tried again.
        h->error_remaining--;
        h->error_next++;
        // SQL_NO_DATA here means the list turned out shorter than the count taken at the start;
        // control falls through and the sequence ends early.
        if (rc != SQL_NO_DATA) {
            const char *odbc2 = sqlstate ? map32_sql_state(reinterpret_cast<const char *>(sqlstate)) : nullptr;
            // Only the five characters of the state are replaced, which keeps the terminator
            // already in the buffer. A null mapping leaves the state as it is.
            if (odbc2)
                std::memcpy(sqlstate, odbc2, 5);
            if (rc == SQL_SUCCESS && kivlog_on(KIVLOG_DIAG))
                log_msg("\t%.6s %ld\"%s\"\n", sqlstate ? reinterpret_cast<const char *>(sqlstate) : "",
                        native ? static_cast<long>(*native) : 0L,
                        message && buffer_length > 0 ? reinterpret_cast<const char *>(message) : "");
            return rc;
        }
    }
    // Ends the sequence, so the next call counts afresh. With 2 records, the first two calls
    // return them, the third gives SQL_NO_DATA_FOUND, and a fourth would start again at record 1.
    h->error_remaining = -1;
    if (sqlstate)
        std::memcpy(sqlstate, "00000", 6);
    if (message && buffer_length != 0)
        message[0] = '\0';
    return SQL_NO_DATA_FOUND;
}
