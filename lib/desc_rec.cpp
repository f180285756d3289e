// SQLGetDescRec and SQLSetDescRec (descriptors.h): a whole record read from
// the server, or set there and then in the client copy.
#include <limits>

#include "client_diag.h"
#include "descriptor_records.h"
#include "descriptors.h"
#include "kivlog.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"

// Two descriptor calls that go to the server first and touch local or application memory only once
// it has accepted them. The read passes scalar results through locals into whichever output
// pointers the application supplied. The write sends values plus flags for the pointers, then
// grows the client's record array if needed and mirrors the same fields there. Client copies of
// the pointers are kept because the server call carries only flags for them.
SQLRETURN kiv_SQLGetDescRec(client_desc *desc, SQLSMALLINT record, SQLCHAR *name, SQLSMALLINT buffer_length,
                            SQLSMALLINT *string_length, SQLSMALLINT *type, SQLSMALLINT *sub_type, SQLLEN *length,
                            SQLSMALLINT *precision, SQLSMALLINT *scale, SQLSMALLINT *nullable)
{
    if (record < 0)
        return kivc_desc_fail(desc, "07009", 0, "Invalid descriptor index");
    client_dbc *dbc = desc->connection;
    // In and out: the room for the name on the way in, 0 when there is no usable buffer. The name
    // goes straight into the application's buffer, unlike the other outputs.
    std::int32_t capacity = name && buffer_length > 0 ? buffer_length : 0;
    // The stub writes every output whatever the result; the application's
    // are written only with the server's answer.
    SQLSMALLINT got_length = 0, got_type = 0, got_sub_type = 0, got_precision = 0, got_scale = 0, got_nullable = 0;
    SQLLEN got_size = 0;
    const SQLRETURN rc =
        sql_get_desc_rec(dbc->rpc, desc->remote, record, &capacity, reinterpret_cast<char *>(name), buffer_length,
                         &got_length, &got_type, &got_sub_type, &got_size, &got_precision, &got_scale, &got_nullable);
    if (!kivc_ok(rc))
        return rc;
    // A null output pointer means the caller does not want that value, so it is skipped.
    const auto put = [](auto *out, auto value) {
        if (out)
            *out = value;
    };
    put(string_length, got_length);
    put(type, got_type);
    put(sub_type, got_sub_type);
    put(length, got_size);
    put(precision, got_precision);
    put(scale, got_scale);
    put(nullable, got_nullable);
    return rc;
}

SQLRETURN kiv_SQLSetDescRec(client_desc *desc, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT sub_type,
                            SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                            SQLLEN *string_length, SQLLEN *indicator)
{
    client_dbc *dbc = desc->connection;
    // This test precedes the record check, so an ODBC 2 application gets IM001 even for a negative
    // record. Without an environment the test is skipped.
    if (dbc->environment && dbc->environment->odbc_version == SQL_OV_ODBC2) {
        kivc_post(&desc->diag, kivc_server_name(dbc), DIAG_ODBC_3_0, "IM001", 0, "Driver does not support this function");
        set_return_code(&desc->diag, SQL_ERROR);
        return SQL_ERROR;
    }
    if (record < 0)
        return kivc_desc_fail(desc, "07009", 0, "Invalid descriptor index");
    // The wire's length is 32 bits.
    constexpr SQLLEN most = std::numeric_limits<SQLINTEGER>::max(), least = std::numeric_limits<SQLINTEGER>::min();
    // Out-of-range lengths are clamped rather than truncated: 3000000000 travels as 2147483647,
    // where a plain cast would typically turn it negative. The client record below is given the
    // unclamped length.
    const auto wire_length = static_cast<SQLINTEGER>(length > most ? most : length < least ? least : length);
    const SQLRETURN rc = sql_set_desc_rec(dbc->rpc, desc->remote, record, type, sub_type, wire_length, precision, scale,
                                          data ? 1 : 0, string_length ? 1 : 0,
                                          kivc_pointer_pair_flag(desc, indicator, string_length));
    // Returning here leaves the client copy as it was when the server refuses the record.
    if (!kivc_ok(rc)) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-SQLSetDescRec()=%d (remote sql_set_desc_rec failed)\n", rc);
        return rc;
    }
    // Growing may move the array, so any record pointer taken earlier must not be used after this
    // call.
    client_desc_record *r = kivc_expand_desc_recs(desc, record);
    if (!r)
        return kivc_desc_fail(desc, "HY001", 0, "Memory allocation error");
    r->data_ptr = data;
    // Binding data can only raise the count: record 5 with a count of 3 makes it 5, while record 2
    // leaves it at 3.
    if (data && record > desc->count)
        desc->count = record;
    r->octet_length_ptr = string_length;
    r->indicator_ptr = indicator;
    r->type = type;
    // The subtype has meaning only for the two verbose types; for SQL_INTEGER, say, a passed
    // subtype of 3 is stored as 0.
    r->datetime_interval_code = type == SQL_DATETIME || type == SQL_INTERVAL ? sub_type : 0;
    // The transfers move values by the concise type, as the server's driver
    // now reads them.
    r->concise_type = kivc_concise_from_verbose(type, r->datetime_interval_code);
    r->octet_length = length;
    r->precision = precision;
    r->scale = scale;
    return rc;
}
