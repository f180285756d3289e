// SQLGetDescField and SQLSetDescField (descriptors.h): the table of the
// descriptor fields, how each travels and at what width the application
// reads it, and the client copy kept beside the server's descriptor.
//
// A field's form says what crosses the wire: a text, a 16-bit or a 32-bit
// number, or, for a pointer, only whether the application gave one (an
// address never crosses). Its width is the size of the value the
// application's buffer takes and the length returned: the ODBC type of the
// field, so SQLULEN and SQLLEN fields are 8 bytes here even though the wire
// carries 32 bits.
#include "descriptors.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "client_diag.h"
#include "descriptor_records.h"
#include "handle_registry.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

namespace {

enum class form : std::uint8_t { text, int16, int32, pointer, binary };

// What the client keeps of a field after the server took it (or, for the
// client-only fields, instead of sending it).
enum class copy : std::uint8_t {
    none, array_size, array_status, bind_offset, bind_type, rows_processed, count,  // header
    concise_type, type, interval_code, octet_length, octet_length_ptr, indicator_ptr, data_ptr, parameter_type,
    precision, scale, length,  // record
};

struct field_row {
    SQLSMALLINT field;
    form how;
    std::uint8_t width;  // bytes the application's value takes
    bool header;         // a header field: its record number means nothing
    bool read_only;      // refused by SQLSetDescField with HY091
    copy kept;
};

constexpr std::uint8_t W16 = sizeof(SQLSMALLINT), W32 = sizeof(SQLINTEGER), WLEN = sizeof(SQLLEN),
                       WPTR = sizeof(SQLPOINTER);
constexpr bool HEADER = true, RECORD = false, RO = true, RW = false;

constexpr field_row field_table[] = {
    // text
    {SQL_DESC_TYPE_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_TABLE_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_SCHEMA_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_CATALOG_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_LABEL, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_BASE_COLUMN_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_BASE_TABLE_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_LITERAL_PREFIX, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_LITERAL_SUFFIX, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_LOCAL_TYPE_NAME, form::text, 0, RECORD, RO, copy::none},
    {SQL_DESC_NAME, form::text, 0, RECORD, RW, copy::none},
    // 16-bit
    {SQL_DESC_CONCISE_TYPE, form::int16, W16, RECORD, RW, copy::concise_type},
    {SQL_DESC_UNSIGNED, form::int16, W16, RECORD, RO, copy::none},
    {SQL_DESC_FIXED_PREC_SCALE, form::int16, W16, RECORD, RO, copy::none},
    {SQL_DESC_UPDATABLE, form::int16, W16, RECORD, RO, copy::none},
    {SQL_DESC_SEARCHABLE, form::int16, W16, RECORD, RO, copy::none},
    {SQL_DESC_PARAMETER_TYPE, form::int16, W16, RECORD, RW, copy::parameter_type},
    {SQL_DESC_ROWVER, form::int16, W16, RECORD, RW, copy::none},
    {SQL_DESC_COUNT, form::int16, W16, HEADER, RW, copy::count},
    {SQL_DESC_TYPE, form::int16, W16, RECORD, RW, copy::type},
    {SQL_DESC_PRECISION, form::int16, W16, RECORD, RW, copy::precision},
    {SQL_DESC_SCALE, form::int16, W16, RECORD, RW, copy::scale},
    {SQL_DESC_DATETIME_INTERVAL_CODE, form::int16, W16, RECORD, RW, copy::interval_code},
    {SQL_DESC_NULLABLE, form::int16, W16, RECORD, RO, copy::none},
    {SQL_DESC_UNNAMED, form::int16, W16, RECORD, RW, copy::none},
    {SQL_DESC_ALLOC_TYPE, form::int16, W16, HEADER, RO, copy::none},
    // 32-bit on the wire, at their own widths here
    {SQL_DESC_DISPLAY_SIZE, form::int32, WLEN, RECORD, RO, copy::none},
    {SQL_DESC_AUTO_UNIQUE_VALUE, form::int32, W32, RECORD, RO, copy::none},
    {SQL_DESC_CASE_SENSITIVE, form::int32, W32, RECORD, RO, copy::none},
    {SQL_DESC_ARRAY_SIZE, form::int32, WLEN, HEADER, RW, copy::array_size},
    {SQL_DESC_BIND_TYPE, form::int32, W32, HEADER, RW, copy::bind_type},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, form::int32, W32, RECORD, RW, copy::none},
    {SQL_DESC_NUM_PREC_RADIX, form::int32, W32, RECORD, RW, copy::none},
    {SQL_DESC_LENGTH, form::int32, WLEN, RECORD, RW, copy::length},
    {SQL_DESC_OCTET_LENGTH, form::int32, WLEN, RECORD, RW, copy::octet_length},
    // pointers
    {SQL_DESC_ARRAY_STATUS_PTR, form::pointer, WPTR, HEADER, RW, copy::array_status},
    {SQL_DESC_BIND_OFFSET_PTR, form::pointer, WPTR, HEADER, RW, copy::bind_offset},
    {SQL_DESC_ROWS_PROCESSED_PTR, form::pointer, WPTR, HEADER, RW, copy::rows_processed},
    {SQL_DESC_OCTET_LENGTH_PTR, form::pointer, WPTR, RECORD, RW, copy::octet_length_ptr},
    {SQL_DESC_INDICATOR_PTR, form::pointer, WPTR, RECORD, RW, copy::indicator_ptr},
    {SQL_DESC_DATA_PTR, form::pointer, WPTR, RECORD, RW, copy::data_ptr},
};

const field_row *find_field(SQLSMALLINT field)
{
    for (const field_row &r : field_table)
        if (r.field == field)
            return &r;
    return nullptr;
}

// A field outside the table (a driver's own) takes its form from the length
// argument, as ODBC has applications say it; the lengths that name neither
// a form nor a byte count are refused.
enum class by_length : std::uint8_t { int32, int16, pointer, text, binary, refused };

by_length form_of_length(SQLINTEGER length)
{
    if (length == SQL_IS_INTEGER || length == SQL_IS_UINTEGER)
        return by_length::int32;
    if (length == SQL_IS_SMALLINT || length == SQL_IS_USMALLINT)
        return by_length::int16;
    if (length == SQL_IS_POINTER)
        return by_length::pointer;
    if (length == SQL_NTS || length >= 0)
        return by_length::text;
    if (length <= SQL_LEN_BINARY_ATTR_OFFSET)
        return by_length::binary;
    return by_length::refused;  // SQL_NULL_DATA, SQL_DATA_AT_EXEC, -9 to -99
}

// The row of a field, or one made from the length for a field outside the
// table (never a header field: ODBC names only its own ones).
bool resolve(SQLSMALLINT field, SQLINTEGER length, field_row *out)
{
    if (const field_row *r = find_field(field)) {
        *out = *r;
        return true;
    }
    *out = {field, form::int32, W32, RECORD, RW, copy::none};
    switch (form_of_length(length)) {
    case by_length::int32: return true;
    case by_length::int16: out->how = form::int16, out->width = W16; return true;
    case by_length::pointer: out->how = form::pointer, out->width = WPTR; return true;
    case by_length::text: out->how = form::text, out->width = 0; return true;
    case by_length::binary: out->how = form::binary, out->width = 0; return true;
    case by_length::refused: return false;
    }
    return false;
}

// The native of a read SQLGetDescField cannot make (inconsistent links, a
// pointer the server cannot give); the frame's missing link has it too.
constexpr long NATIVE_UNREADABLE = 3;

constexpr int ROLE_APD = 0, ROLE_ARD = 1, ROLE_IPD = 2, ROLE_IRD = 3, ROLE_NONE = -1;

// The descriptor's role, ROLE_NONE without one; -2 for inconsistent links.
int role_of(client_desc *desc)
{
    int type = ROLE_NONE;
    const int found = get_descriptor_type(desc, &type);
    return found < 0 ? -2 : found == 0 ? ROLE_NONE : type;
}

// A number written at the field's width; nothing for a null value pointer.
void put_number(SQLPOINTER value, std::uint8_t width, std::int64_t number)
{
    if (!value)
        return;
    switch (width) {
    case W16: {
        const auto v = static_cast<SQLSMALLINT>(number);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    case W32: {
        const auto v = static_cast<SQLINTEGER>(number);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    default: {
        const auto v = static_cast<SQLLEN>(number);
        std::memcpy(value, &v, sizeof v);
        break;
    }
    }
}

void put_pointer(SQLPOINTER value, const void *pointer)
{
    if (value)
        std::memcpy(value, &pointer, sizeof pointer);
}

SQLRETURN answered(SQLINTEGER *string_length, std::uint8_t width)
{
    if (string_length)
        *string_length = width;
    return SQL_SUCCESS;
}

const client_desc_record *record_at(const client_desc *desc, int n)
{
    return n < desc->allocated_records ? &desc->records[n] : nullptr;
}

// The local answer of a current APD or ARD; false for a field the server answers.
bool application_answer(client_desc *desc, const field_row &f, SQLSMALLINT record, SQLPOINTER value,
                        SQLINTEGER *string_length, SQLRETURN *rc)
{
    switch (f.field) {
    case SQL_DESC_ARRAY_SIZE: put_number(value, f.width, desc->array_size); break;
    case SQL_DESC_ARRAY_STATUS_PTR: put_pointer(value, desc->array_status_ptr); break;
    case SQL_DESC_BIND_OFFSET_PTR: put_pointer(value, desc->bind_offset_ptr); break;
    case SQL_DESC_BIND_TYPE: put_number(value, f.width, desc->bind_type); break;
    case SQL_DESC_ROWS_PROCESSED_PTR: put_pointer(value, desc->rows_processed_ptr); break;
    case SQL_DESC_ALLOC_TYPE: put_number(value, f.width, desc->alloc_type); break;
    case SQL_DESC_COUNT: put_number(value, f.width, desc->count); break;
    default: {
        if (record > desc->count) {
            kivc_post(&desc->diag, kivc_server_name(desc->connection), DIAG_ISO_9075, "07009", 0,
                      "Invalid descriptor index");
            set_return_code(&desc->diag, SQL_NO_DATA);
            *rc = SQL_NO_DATA;
            return true;
        }
        const client_desc_record *r = record_at(desc, record);
        if (f.field == SQL_DESC_OCTET_LENGTH_PTR)
            put_pointer(value, r ? r->octet_length_ptr : nullptr);
        else if (f.field == SQL_DESC_INDICATOR_PTR)
            put_pointer(value, r ? r->indicator_ptr : nullptr);
        else if (f.field == SQL_DESC_DATA_PTR)
            put_pointer(value, r ? r->data_ptr : nullptr);
        else
            return false;
    }
    }
    *rc = answered(string_length, f.width);
    return true;
}

// The local answer of a current IPD or IRD: the status and processed
// pointers it holds, and null for the pointers it cannot have.
bool implementation_answer(const client_desc *desc, const field_row &f, SQLPOINTER value, SQLINTEGER *string_length,
                           SQLRETURN *rc)
{
    switch (f.field) {
    case SQL_DESC_ARRAY_STATUS_PTR: put_pointer(value, desc->array_status_ptr); break;
    case SQL_DESC_ROWS_PROCESSED_PTR: put_pointer(value, desc->rows_processed_ptr); break;
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR: put_pointer(value, nullptr); break;
    default: return false;
    }
    *rc = answered(string_length, f.width);
    return true;
}

SQLRETURN remote_get(client_desc *desc, const field_row &f, SQLSMALLINT record, SQLPOINTER value,
                     SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    client_dbc *dbc = desc->connection;
    const bool override_length = (dbc->option_flags & DBC_OPT_OVERRIDELENGTH) != 0;
    switch (f.how) {
    case form::text:
    case form::binary: {
        if (f.how == form::text && buffer_length < 0)
            return kivc_desc_fail(desc, "HY090", 0, "Invalid string or buffer length");
        const SQLINTEGER size = f.how == form::text ? buffer_length : -(buffer_length - SQL_LEN_BINARY_ATTR_OFFSET);
        std::int32_t capacity = value ? size : 0;
        char *out = static_cast<char *>(value);
        SQLINTEGER got = 0;
        const SQLRETURN rc =
            f.how == form::text
                ? sql_get_desc_field_string(dbc->rpc, desc->remote, record, f.field, &capacity, out, buffer_length, &got)
                : sql_get_desc_field_binary(dbc->rpc, desc->remote, record, f.field, &capacity, out, buffer_length,
                                            &got);
        if (kivc_ok(rc) && string_length)
            *string_length = got;
        return rc;
    }
    case form::int32: {
        SQLLEN got = 0;
        const SQLRETURN rc = sql_get_desc_field_integer(dbc->rpc, desc->remote, record, f.field, &got,
                                                        override_length ? W32 : buffer_length);
        if (kivc_ok(rc)) {
            put_number(value, f.width, got);
            answered(string_length, f.width);
        }
        return rc;
    }
    case form::int16: {
        SQLSMALLINT got = 0;
        const SQLRETURN rc = sql_get_desc_field_smallint(dbc->rpc, desc->remote, record, f.field, &got,
                                                         override_length ? W16 : buffer_length);
        if (kivc_ok(rc)) {
            put_number(value, W16, got);
            answered(string_length, W16);
        }
        return rc;
    }
    case form::pointer: break;
    }
    return kivc_desc_fail(desc, "HY000", NATIVE_UNREADABLE, "General error: Not Supported (GetDescField)");
}

// ---- setting ------------------------------------------------------------------

// The checks of an octet-length or indicator pointer on a descriptor that
// belongs to a statement; SQL_SUCCESS when they pass.
SQLRETURN check_owned_pointer(client_desc *desc)
{
    if (!desc->statement)
        return SQL_SUCCESS;
    if (desc->alloc_type != DESC_ALLOC_IMPLICIT)
        return kivc_desc_fail(desc, "HY000", KIVC_NATIVE_DESC_TYPE, "General error: Internal descriptor type inconsistent");
    if (kivc_chk_handle(KIVC_HANDLE_STMT, desc->statement) != 0)
        return kivc_fail(&desc->diag, nullptr, "HY000", KIVC_NATIVE_NO_DBC,
                         "General error: Internal client error (SQLSetDescField)");
    return SQL_SUCCESS;
}

// The value a pointer field sends: 0, 1, or 2 for the second pointer of a
// shared octet-length and indicator pair.
SQLLEN pointer_flag(const client_desc *desc, const field_row &f, SQLSMALLINT record, SQLPOINTER value)
{
    if (f.field != SQL_DESC_OCTET_LENGTH_PTR && f.field != SQL_DESC_INDICATOR_PTR)
        return value ? 1 : 0;
    const client_desc_record *r = record_at(desc, record);
    const void *other = !r ? nullptr : f.field == SQL_DESC_OCTET_LENGTH_PTR ? static_cast<void *>(r->indicator_ptr)
                                                                              : static_cast<void *>(r->octet_length_ptr);
    const int flag = kivc_pointer_pair_flag(desc, value, other);
    if (flag == 2 && kivlog_on(KIVLOG_DETAIL))
        log_msg(f.field == SQL_DESC_INDICATOR_PTR ? "\tIndicator a duplicate of OctetLengthPtr\n"
                                                  : "\tOctetLengthPtr a duplicate of IndicatorPtr\n");
    return flag;
}

// An ARRAY_SIZE set on the current ARD or APD of statements reaches the
// server as their rowset or parameter-set size: the serving process takes
// array sizes only from statement attributes, and its bound buffers must
// hold the rows the client's transfers move. *sent false when desc is no
// statement's ARD or APD.
SQLRETURN send_array_size(client_desc *desc, SQLLEN size, bool *sent)
{
    client_dbc *dbc = desc->connection;
    SQLRETURN rc = SQL_SUCCESS;
    *sent = false;
    for (client_stmt *s = dbc->first_statement; s && kivc_ok(rc); s = s->next) {
        if (s->ard != desc && s->apd != desc)
            continue;
        *sent = true;
        const SQLINTEGER attribute = s->ard == desc ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ATTR_PARAMSET_SIZE;
        rc = sql_set_stmt_attr_integer(dbc->rpc, s->peer.remote, attribute, size, SQL_IS_UINTEGER);
    }
    return rc;
}

SQLRETURN send_field(client_desc *desc, const field_row &f, SQLSMALLINT record, SQLPOINTER value,
                     SQLINTEGER buffer_length)
{
    client_dbc *dbc = desc->connection;
    const auto word = static_cast<SQLLEN>(reinterpret_cast<std::intptr_t>(value));
    // ODBC ignores the record number of a header field: the server is given 0.
    const SQLSMALLINT rec = f.header ? 0 : record;
    switch (f.how) {
    case form::int16:
        return sql_set_desc_field_smallint(dbc->rpc, desc->remote, rec, f.field, static_cast<SQLSMALLINT>(word),
                                           buffer_length);
    case form::int32: {
        const SQLLEN v = f.width == W32 ? static_cast<SQLINTEGER>(word) : word;
        if (f.field == SQL_DESC_ARRAY_SIZE) {
            bool sent = false;
            const SQLRETURN rc = send_array_size(desc, v, &sent);
            if (sent)
                return rc;
        }
        return sql_set_desc_field_integer(dbc->rpc, desc->remote, rec, f.field, v, buffer_length);
    }
    case form::pointer:
        return sql_set_desc_field_integer(dbc->rpc, desc->remote, rec, f.field, pointer_flag(desc, f, record, value),
                                          buffer_length);
    case form::text:
    case form::binary: {
        const char *bytes = static_cast<const char *>(value);
        const SQLINTEGER n = f.how == form::binary ? -(buffer_length - SQL_LEN_BINARY_ATTR_OFFSET)
                             : buffer_length == SQL_NTS ? static_cast<SQLINTEGER>(std::strlen(bytes) + 1)
                                                        : buffer_length;
        return sql_set_desc_field_strbin(dbc->rpc, desc->remote, rec, f.field, n, bytes, buffer_length);
    }
    }
    return SQL_ERROR;
}

// The local refusals of a set, in their order; SQL_SUCCESS when none applies.
SQLRETURN refuse_set(client_desc *desc, const field_row *known, const field_row &f, SQLSMALLINT record,
                     SQLPOINTER value, SQLINTEGER buffer_length, bool resolved)
{
    const auto word = reinterpret_cast<std::intptr_t>(value);
    if (known && known->read_only)
        return kivc_desc_fail(desc, "HY091", 0, "Invalid descriptor field identifier");
    if (record < 0)
        return kivc_desc_fail(desc, "07009", 0, "Invalid descriptor index");
    if (f.field == SQL_DESC_UNNAMED && word == SQL_NAMED)
        return kivc_desc_fail(desc, "HY092", 0, "Option type out of range");
    if (!resolved)
        return kivc_desc_fail(desc, "HY090", 0, "Invalid string or buffer length");
    if (!known && f.how == form::pointer)
        return kivc_desc_fail(desc, "HY000", KIVC_NATIVE_POINTER_ATTR,
                              "General error: Driver specific SQL_POINTER valuenot supported (SetDescField)");
    if (f.field == SQL_DESC_COUNT && static_cast<SQLSMALLINT>(word) < 0)
        return kivc_desc_fail(desc, "07009", 0, "Invalid descriptor index");
    // Array sizes are 32-bit rows on the wire and in the records.
    if (f.field == SQL_DESC_ARRAY_SIZE &&
        static_cast<SQLULEN>(word) > static_cast<SQLULEN>(std::numeric_limits<std::int32_t>::max()))
        return kivc_desc_fail(desc, "HY024", 0, "Invalid attribute value");
    if ((f.how == form::text || f.how == form::binary) && !value)
        return kivc_desc_fail(desc, "HY092", 0, "Option type out of range");
    if (f.how == form::text && buffer_length < 0 && buffer_length != SQL_NTS)
        return kivc_desc_fail(desc, "HY090", 0, "Invalid string or buffer length");
    if (f.field == SQL_DESC_OCTET_LENGTH_PTR || f.field == SQL_DESC_INDICATOR_PTR)
        return check_owned_pointer(desc);
    return SQL_SUCCESS;
}

// SQL_DESC_COUNT n taken by the server: records grown to n, all released
// for 0, those above n released below COUNT.
SQLRETURN keep_count(client_desc *desc, int n)
{
    if (n > desc->count) {
        if (!kivc_expand_desc_recs(desc, n))
            return kivc_desc_fail(desc, "HY001", 0, "Memory allocation error");
        desc->count = static_cast<std::int16_t>(n);
    } else if (n == 0) {
        kivc_release_desc_recs(desc, 0, DESC_RELEASE_ALL);
    } else if (n < desc->count) {
        kivc_release_desc_recs(desc, n, DESC_RELEASE_ABOVE);
    }
    return SQL_SUCCESS;
}

// The client copy after the server took the field; a field outside the
// table has none.
SQLRETURN keep_field(client_desc *desc, const field_row *known, SQLSMALLINT record, SQLPOINTER value, SQLRETURN rc)
{
    if (!known)
        return rc;
    const field_row &f = *known;
    const auto word = reinterpret_cast<std::intptr_t>(value);
    const auto small = static_cast<SQLSMALLINT>(word);
    switch (f.kept) {
    case copy::count: {
        const SQLRETURN kept = keep_count(desc, small);
        return kept == SQL_SUCCESS ? rc : kept;
    }
    case copy::array_size: desc->array_size = static_cast<std::int32_t>(word); return rc;
    case copy::array_status: desc->array_status_ptr = static_cast<SQLUSMALLINT *>(value); return rc;
    case copy::bind_offset: desc->bind_offset_ptr = static_cast<SQLLEN *>(value); return rc;
    case copy::bind_type: desc->bind_type = static_cast<std::int32_t>(word); return rc;
    case copy::rows_processed: desc->rows_processed_ptr = static_cast<SQLULEN *>(value); return rc;
    default: break;
    }
    if (f.header)
        return rc;
    client_desc_record *r = record < desc->allocated_records ? &desc->records[record] : nullptr;
    if (!r)
        return rc;
    // ODBC unbinds an application record whose other fields change: no
    // transfer may then write the old buffer, which the driver no longer does.
    if (kivc_application_desc(desc) && f.kept != copy::data_ptr && f.kept != copy::octet_length_ptr &&
        f.kept != copy::indicator_ptr)
        r->data_ptr = nullptr;
    switch (f.kept) {
    case copy::concise_type:
        kivc_set_concise_type(r, small, kivc_application_desc(desc) ? DESC_TYPE_C : DESC_TYPE_SQL);
        break;
    case copy::type:
        r->type = small;
        if (small != SQL_DATETIME && small != SQL_INTERVAL)
            r->datetime_interval_code = 0;
        r->concise_type = kivc_concise_from_verbose(small, r->datetime_interval_code);
        break;
    case copy::interval_code:
        r->datetime_interval_code = small;
        r->concise_type = kivc_concise_from_verbose(r->type, small);
        break;
    case copy::octet_length: r->octet_length = word; break;
    case copy::length: r->length = static_cast<SQLULEN>(word); break;
    case copy::precision: r->precision = small; break;
    case copy::scale: r->scale = small; break;
    case copy::octet_length_ptr: r->octet_length_ptr = static_cast<SQLLEN *>(value); break;
    case copy::indicator_ptr: r->indicator_ptr = static_cast<SQLLEN *>(value); break;
    case copy::data_ptr:
        r->data_ptr = value;
        if (value && record > desc->count)
            desc->count = record;
        break;
    case copy::parameter_type:
        r->parameter_type = small;
        // Output parameters are fetched after the next execution again.
        if (kivc_chk_handle(KIVC_HANDLE_STMT, desc->statement) == 0)
            desc->statement->flags &= ~STMT_NO_OUTPUT_BOUND_PARAMETERS;
        break;
    default: break;
    }
    return rc;
}

}  // namespace

SQLRETURN kivc_desc_fail(client_desc *desc, const char *sqlstate, long native, const char *format, ...)
{
    char text[DIAG_MESSAGE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return kivc_fail(&desc->diag, kivc_server_name(desc->connection), sqlstate, native, "%s", text);
}

bool kivc_application_desc(const client_desc *desc)
{
    if (desc->alloc_type == DESC_ALLOC_USER)
        return true;
    const client_stmt *s = desc->statement;
    return s && (s->implicit_apd == desc || s->implicit_ard == desc);
}

int kivc_pointer_pair_flag(const client_desc *desc, const void *pointer, const void *other)
{
    if (!pointer)
        return 0;
    if (pointer != other)
        return 1;
    int role = ROLE_NONE;
    if (get_descriptor_type(const_cast<client_desc *>(desc), &role) != 1)
        role = ROLE_NONE;
    // Not yet any statement's: it shares when it can still become an ARD.
    const bool ard = role == ROLE_ARD ||
                     (role == ROLE_NONE && (desc->alloc_type == DESC_ALLOC_USER ||
                                            (desc->statement && desc->statement->implicit_ard == desc)));
    return ard ? 2 : 1;
}

SQLRETURN kiv_SQLGetDescField(client_desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                              SQLINTEGER buffer_length, SQLINTEGER *string_length)
{
    if (record < 0)
        return kivc_desc_fail(desc, "07009", 0, "Invalid descriptor index");
    const int role = role_of(desc);
    if (role == -2)
        return kivc_desc_fail(desc, "HY000", NATIVE_UNREADABLE,
                              "General error: descriptor inconsistency (GetDescField)");
    field_row f;
    if (!resolve(field, buffer_length, &f))
        return kivc_desc_fail(desc, "HY090", 0, "Invalid string or buffer length");
    SQLRETURN rc = SQL_SUCCESS;
    if ((role == ROLE_APD || role == ROLE_ARD) && application_answer(desc, f, record, value, string_length, &rc))
        return rc;
    if ((role == ROLE_IPD || role == ROLE_IRD) && implementation_answer(desc, f, value, string_length, &rc))
        return rc;
    return remote_get(desc, f, record, value, buffer_length, string_length);
}

SQLRETURN kiv_SQLSetDescField(client_desc *desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                              SQLINTEGER buffer_length)
{
    const field_row *known = find_field(field);
    field_row f;
    const bool resolved = resolve(field, buffer_length, &f);
    SQLRETURN rc = refuse_set(desc, known, f, record, value, buffer_length, resolved);
    if (rc != SQL_SUCCESS)
        return rc;
    // Only a record field of ODBC's own has a record to grow.
    if (known && !f.header && !kivc_expand_desc_recs(desc, record))
        return kivc_desc_fail(desc, "HY001", 0, "Memory allocation error");
    if (f.kept != copy::bind_offset && f.kept != copy::bind_type) {
        rc = send_field(desc, f, record, value, buffer_length);
        if (!kivc_ok(rc)) {
            if (kivlog_on(KIVLOG_EXIT))
                log_msg("-SQLSetDescField()=%d (remote sql_set_desc_field failed)\n", rc);
            return rc;
        }
    }
    return keep_field(desc, known, record, value, rc);
}
