// Diagnostics of the client's handles. Serves SQLGetDiagRec,
// SQLGetDiagField and SQLError.
//
// A handle's client records come first; the records the serving process
// holds for the server's handle would follow them. Those are not read here:
// beyond the client's records the answer is SQL_NO_DATA, and SQL_DIAG_NUMBER
// counts the client's records, as for a connection without a link.
#include "diagnostics.h"

#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "client_handles.h"
#include "kiv_paths.h"
#include "kivlog.h"
#include "safe_file.h"
#include "server_diags.h"

namespace {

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
    const std::size_t n = text ? std::strlen(text) : 0;
    if (length)
        *length = static_cast<Length>(n);
    if (!buffer)
        return SQL_SUCCESS;
    if (buffer_length > 0) {
        const std::size_t copied = n < static_cast<std::size_t>(buffer_length) ? n : buffer_length - 1;
        if (copied)
            std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
    }
    return n >= static_cast<std::size_t>(buffer_length > 0 ? buffer_length : 0) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// One line per successful answer under the diagnostics log bit.
void dump(const diag_record &r, const SQLCHAR *sqlstate, const SQLINTEGER *native, const SQLCHAR *message)
{
    std::FILE *f = kiv_fopen_private_append(kiv_paths::client_diag_dump);
    if (!f)
        return;
    if (sqlstate)
        std::fprintf(f, "sqlstate=%.6s ", reinterpret_cast<const char *>(sqlstate));
    if (native)
        std::fprintf(f, "native=%ld ", static_cast<long>(*native));
    if (message)
        std::fprintf(f, "\"%s\"", r.message ? r.message : "");
    std::fputc('\n', f);
    std::fclose(f);
}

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

bool is_text(SQLSMALLINT identifier)
{
    return kind_of(identifier) == field_kind::record_text || identifier == SQL_DIAG_DYNAMIC_FUNCTION;
}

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

SQLINTEGER record_int(const diag_record &r, SQLSMALLINT identifier)
{
    switch (identifier) {
    case SQL_DIAG_ROW_NUMBER: return r.row;
    case SQL_DIAG_COLUMN_NUMBER: return r.column;
    default: return r.native;
    }
}

}  // namespace

SQLRETURN kiv_SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR *sqlstate,
                            SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    const diag_header *h = header_of(handle_type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (kivlog_on(KIVLOG_DIAG))
        log_msg("\t%d records on client according to header\n", static_cast<int>(h->record_count));
    const diag_record *r = diag_get_record(h, record);
    if (!r) {
        if (kivlog_on(KIVLOG_DIAG))
            log_msg("\trecord %d NOT found on client\n", static_cast<int>(record));
        return SQL_NO_DATA;
    }
    if (sqlstate) {
        std::memset(sqlstate, 0, 6);
        if (r->sqlstate)
            std::memcpy(sqlstate, r->sqlstate, std::strlen(r->sqlstate) < 5 ? std::strlen(r->sqlstate) : 5);
    }
    if (native)
        *native = r->native;
    const SQLRETURN rc = copy_text(r->message, message, buffer_length, text_length);
    if (kivlog_on(KIVLOG_DIAG))
        dump(*r, sqlstate, native, message);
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
    if (kind == field_kind::unknown || (record_field && record < 1))
        return SQL_ERROR;
    if (is_text(identifier) && buffer_length < 0)
        return SQL_ERROR;
    if (kind == field_kind::header_stmt && handle_type != SQL_HANDLE_STMT)
        return SQL_ERROR;

    if (identifier == SQL_DIAG_RETURNCODE) {
        // Without a recorded code the server's header would answer.
        if (!(h->flags & DIAG_RETURN_CODE_SET))
            return SQL_NO_DATA;
        if (value)
            *static_cast<SQLRETURN *>(value) = h->return_code;
        return SQL_SUCCESS;
    }
    if (identifier == SQL_DIAG_NUMBER) {
        if (value)
            *static_cast<SQLINTEGER *>(value) = h->record_count;
        return SQL_SUCCESS;
    }
    const diag_record *r = record_field ? diag_get_record(h, record) : nullptr;
    if (!r)
        return SQL_NO_DATA;
    if (kind == field_kind::record_int) {
        if (value)
            *static_cast<SQLINTEGER *>(value) = record_int(*r, identifier);
        return SQL_SUCCESS;
    }
    return copy_text(record_text(*r, identifier), static_cast<SQLCHAR *>(value), buffer_length, string_length);
}

SQLRETURN kiv_SQLError(SQLSMALLINT handle_type, SQLHANDLE handle, SQLCHAR *sqlstate, SQLINTEGER *native,
                       SQLCHAR *message, SQLSMALLINT buffer_length, SQLSMALLINT *text_length)
{
    diag_header *h = header_of(handle_type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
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
        h->error_remaining--;
        h->error_next++;
        if (rc != SQL_NO_DATA) {
            const char *odbc2 = sqlstate ? map32_sql_state(reinterpret_cast<const char *>(sqlstate)) : nullptr;
            if (odbc2)
                std::memcpy(sqlstate, odbc2, 5);
            return rc;
        }
    }
    h->error_remaining = -1;
    if (sqlstate)
        std::memcpy(sqlstate, "00000", 6);
    if (message && buffer_length != 0)
        message[0] = '\0';
    return SQL_NO_DATA_FOUND;
}
