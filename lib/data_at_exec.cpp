// SQLParamData and SQLPutData (data_at_exec.h).
//
// The server knows which parameter or column needs data; the client knows
// the application's addresses and C types. A number the server names is
// checked against the application's descriptor before any record is read.
#include "data_at_exec.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "block_cache.h"
#include "execute.h"
#include "kivlog.h"
#include "positioned.h"
#include "odbc_types.h"
#include "rpc_client_calls.h"
#include "transfer_columns.h"
#include "transfer_support.h"
#include "wire_arrays.h"

namespace {

// Carries the client's half of a data-at-execution sequence. kiv_SQLParamData asks the server
// which parameter or column it wants, checks that number against the application's descriptor,
// hands back the bound address and stores the number in dae_param. kiv_SQLPutData then works on
// that stored number: it finds the bound C type, sizes the piece and sends it through the typed
// call for that type. The origin of the sequence decides throughout whether row descriptors or
// parameter descriptors are used. When the server needs nothing more, kiv_SQLParamData completes
// the execution and sets dae_param to -1, after which a put is refused as out of sequence.
constexpr long NATIVE_INTERNAL = 5;
constexpr long NATIVE_NOT_BOUND_PUT = 16;
constexpr long NATIVE_NOT_BOUND = 18;

// True selects the ARD and IRD, false the APD and IPD, so both entry points must ask here to read
// the same descriptors.
bool row_origin(const client_stmt *stmt)
{
    return stmt->dae_origin == DAE_SETPOS || stmt->dae_origin == DAE_BULK;
}

// The byte length of a piece of type t (the application's length given).
SQLLEN piece_bytes(SQLSMALLINT t, bool defaulted, const void *data, SQLLEN length)
{
    // Neither marker describes bytes at data, so this test comes before any read through the
    // pointer.
    if (length == SQL_DEFAULT_PARAM || length == SQL_NULL_DATA)
        return 0;
    if (length == SQL_NTS) {
        if (t == SQL_C_WCHAR) {
            // Up to the first zero unit: a byte count would stop inside the first character.
            const auto *units = static_cast<const SQLWCHAR *>(data);
            std::size_t n = 0;
            while (units[n] != 0)
                ++n;
            // The terminator counts as part of the piece: two units before the zero give 2 * (2 +
            // 1) = 6 bytes. The narrow branch does the same, so "ab" gives 3.
            return static_cast<SQLLEN>(2 * (n + 1));
        }
        return static_cast<SQLLEN>(std::strlen(static_cast<const char *>(data)) + 1);
    }
    const SQLLEN fixed = get_type_len(t, 0, 0);
    // Only character and binary pieces take the application's length, along with a defaulted type
    // that has no fixed size. Other types keep the size of their C type whatever length was
    // passed.
    if (t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY || (defaulted && fixed == 0))
        return length;
    return fixed;
}

// One structured value through its pack routine and typed call.
SQLRETURN put_structured(client_stmt *stmt, client_dbc *dbc, SQLSMALLINT t, const void *data, SQLLEN length)
{
    // The packed arrays are reached through this object, so it stays in scope until the typed call
    // has returned.
    packbufs packed;
    packbuf *e = packed.new_packbuf(stmt);
    if (!e)
        return SQL_ERROR;
    void **a = e->buffer;
    // Element counts filled by the pack routines, each matching the slot of the same index in a. A
    // slot that holds a single value is dereferenced below and its count is not sent.
    std::int32_t s[3] = {};
    RpcHandle *rpc = dbc->rpc;
    const std::uint32_t remote = stmt->peer.remote;
    // Logs which pack routine failed and yields SQL_ERROR; it posts no diagnostic itself.
    const auto failed = [&](const char *routine) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=SQL_ERROR (%s error)\n", "SQLPutData", routine);
        return SQL_ERROR;
    };
    if (t == SQL_C_NUMERIC) {
        if (pack_numerics(stmt, data, 1, &a[0], &s[0], 0) != 0)
            return failed("pack_numerics");
        return put_data_numeric(rpc, remote, s[0], static_cast<const char *>(a[0]), length);
    }
    if (kivc_is_date(t)) {
        // Slot 0 receives one 16-bit value and slot 1 an array, hence the dereference of a[0] and
        // the count s[1] in the call below.
        if (pack_dates(stmt, data, 1, &a[0], &s[0], &a[1], &s[1], 0) != 0)
            return failed("pack_dates");
        return put_data_date(rpc, remote, *static_cast<const SQLSMALLINT *>(a[0]), s[1],
                             static_cast<const SQLSMALLINT *>(a[1]), length);
    }
    if (kivc_is_time(t)) {
        if (pack_times(stmt, data, 1, &a[0], &s[0], 0) != 0)
            return failed("pack_times");
        return put_data_time(rpc, remote, s[0], static_cast<const SQLSMALLINT *>(a[0]), length);
    }
    if (kivc_is_stamp(t)) {
        // The slots are not in the order of the call: a[0] is the array counted by s[0], while
        // a[1] and a[2] each hold one value, 16 and 32 bits wide.
        if (pack_timestamps(stmt, data, 1, &a[0], &s[0], &a[1], &s[1], &a[2], &s[2], 0) != 0)
            return failed("pack_timestamps");
        return put_data_timestamp(rpc, remote, *static_cast<const SQLSMALLINT *>(a[1]), s[0],
                                  static_cast<const SQLSMALLINT *>(a[0]), *static_cast<const SQLINTEGER *>(a[2]),
                                  length);
    }
    // Intervals are what remains after the tests above, so a new structured type needs its own
    // branch before this point.
    const int packed_rc = pack_intervals(stmt, data, 1, &a[0], &s[0], &a[1], &s[1], 0);
    if (packed_rc == WIRE_BAD_INTERVAL_TYPE)
        return kivc_stmt_fail(stmt, "HY000", 14, "General error: Invalid interval type");
    if (packed_rc != 0)
        return failed("pack_intervals");
    return put_data_interval(rpc, remote, s[0], static_cast<const SQLINTEGER *>(a[0]), s[1],
                             static_cast<const SQLSMALLINT *>(a[1]), length);
}

}  // namespace

SQLRETURN kiv_SQLParamData(client_stmt *stmt, SQLPOINTER *value)
{
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    // Stays 0 if the call fills in nothing, and 0 is refused below as a number.
    SQLSMALLINT named = 0;
    const SQLRETURN rc = sql_param_data(dbc->rpc, stmt->peer.remote, &named);
    if (rc == SQL_NEED_DATA) {
        const bool rows = row_origin(stmt);
        if (rows && kivlog_on(KIVLOG_DETAIL))
            log_msg("\tLast API SQLSetPos/SQLBulkOperations\n");
        // The bound addresses are in the application's descriptor: the ARD for row operations, the
        // APD for parameters.
        client_desc *app = kivc_desc(rows ? stmt->ard : stmt->apd);
        if (!app)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_INTERNAL, "General error: Internal AxD invalid");
        // The unsigned conversion lets the upper bound catch negative answers too: -1 becomes
        // 65535, above any 16-bit COUNT. The test on allocated_records is separate because COUNT
        // may exceed the records held; with COUNT 5 and 3 records, number 4 is refused.
        const auto number = static_cast<SQLUSMALLINT>(named);
        // 0 is no parameter or column the application bound, as one above COUNT is not.
        if (number < 1 || number > app->count || number >= app->allocated_records)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_NOT_BOUND,
                                  "General error: Parameter/Column %u not bound (ParamData)", number);
        if (value)
            *value = rows ? kivc_positioned_dae_buffer(stmt, number) : app->records[number].data_ptr;
        // Opens the way for kiv_SQLPutData, which takes its record from this number and refuses a
        // negative one.
        stmt->dae_param = number;
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tSaving paramdata column/parameter %d\n", number);
        if (!rows)
            kivc_show_parameter_set(stmt, dbc);
        return SQL_NEED_DATA;
    }
    // Anything reaching this point is a final answer; one that is not a success goes back to the
    // application without the completion steps below.
    if (!kivc_ok(rc)) {
        if (!row_origin(stmt) && (rc == SQL_ERROR || rc == SQL_NO_DATA))
            kivc_show_sets(stmt, dbc);
        return rc;
    }
    SQLRETURN done;
    if (row_origin(stmt)) {
        // Row operations finish through the positioned code. An execution instead starts a new
        // result set first, and the last argument tells SQLExecute from SQLExecDirect.
        done = kivc_positioned_completed(stmt, dbc, rc);
    } else {
        kivc_new_result_set(stmt, 0, rc);
        done = kivc_after_execution(stmt, dbc, rc, stmt->dae_origin == DAE_EXECUTE);
    }
    // Ends the sequence, so a later SQLPutData gets HY010 until the server names another number.
    stmt->dae_param = -1;
    return done;
}

SQLRETURN kiv_SQLPutData(client_stmt *stmt, SQLPOINTER data, SQLLEN length)
{
    // A null pointer is accepted just with length 0, SQL_DEFAULT_PARAM or SQL_NULL_DATA. SQL_NTS
    // with null fails here, which keeps piece_bytes from scanning a null string.
    if (!data && length != 0 && length != SQL_DEFAULT_PARAM && length != SQL_NULL_DATA)
        return kivc_stmt_fail(stmt, "HY009", 0, "Invalid use of null pointer");
    if (data && length < 0 && length != SQL_NTS && length != SQL_NULL_DATA)
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    if (stmt->dae_param < 0)
        return kivc_stmt_fail(stmt, "HY010", 0, "Function sequence error");
    const bool rows = row_origin(stmt);
    client_desc *app = kivc_desc(rows ? stmt->ard : stmt->apd);
    // The implementation descriptor is needed as well, since its SQL type settles the C type when
    // the application bound SQL_C_DEFAULT.
    client_desc *imp = kivc_desc(rows ? stmt->ird : stmt->ipd);
    if (!app || !imp)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_INTERNAL,
                              "General error: Internal descriptor invalid %p/%p (ParamData)", static_cast<void *>(app),
                              static_cast<void *>(imp));
    // Not negative, thanks to the sequence check above, so only the upper bounds remain to be
    // tested.
    const std::int32_t n = stmt->dae_param;
    if (n > app->count)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_NOT_BOUND_PUT, "General error: Parameter not bound (ParamData)");
    client_desc_record *a = n < app->allocated_records ? &app->records[n] : nullptr;
    client_desc_record *i = n < imp->allocated_records ? &imp->records[n] : nullptr;
    if (!a || !i)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_INTERNAL,
                              "General error: Internal descriptor record %p/%p (ParamData)", static_cast<void *>(a),
                              static_cast<void *>(i));
    SQLSMALLINT t = a->concise_type;
    const bool defaulted = t == SQL_C_DEFAULT;
    // The conversion replaces t with a concrete C type, while defaulted remembers that the
    // application did not choose it.
    if (defaulted && sqltype2ctype(i->concise_type, &t) != 0)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_INTERNAL,
                              "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLPutData)",
                              i->concise_type, 0L);
    // A NUMERIC parameter's default is text to its driver, as a NUMERIC
    // column's is: the application's piece is text, never a numeric record
    // (whose 19 bytes would be read past a shorter text).
    if (defaulted && t == SQL_C_NUMERIC)
        t = SQL_C_CHAR;
    const SQLLEN bytes = piece_bytes(t, defaulted, data, length);
    // Negative lengths were either refused or turned into a size earlier, so a negative result can
    // only come from get_type_len.
    if (bytes < 0)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_INTERNAL,
                              "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLPutData)",
                              defaulted ? i->concise_type : t, 0L);
    // A piece travels whole or not at all.
    if (bytes > std::numeric_limits<std::int32_t>::max())
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    client_dbc *dbc = kivc_stmt_dbc(stmt);
    RpcHandle *rpc = dbc->rpc;
    const std::uint32_t remote = stmt->peer.remote;
    // A NULL or default piece carries no value to read.
    const bool valued = data && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM;
    // Fixed-size values are copied with memcpy because the application's address need not be
    // aligned. A NULL or default piece sends 0 as the value, and the length passed beside it
    // carries the marker.
    if (kivc_is_short(t)) {
        SQLSMALLINT v = 0;
        if (valued)
            std::memcpy(&v, data, sizeof v);
        return put_data_smallint(rpc, remote, v, length);
    }
    if (kivc_is_long(t)) {
        SQLINTEGER v = 0;
        if (valued)
            std::memcpy(&v, data, sizeof v);
        return put_data_integer(rpc, remote, v, length);
    }
    if (t == SQL_C_FLOAT) {
        float v = 0;
        if (valued)
            std::memcpy(&v, data, sizeof v);
        return put_data_float(rpc, remote, v, length);
    }
    if (t == SQL_C_DOUBLE) {
        double v = 0;
        if (valued)
            std::memcpy(&v, data, sizeof v);
        return put_data_double(rpc, remote, v, length);
    }
    // A structured piece without a value skips packing, as there is nothing to read, and goes out
    // below with 0 bytes. A GUID is also sent below, as plain bytes.
    if (valued && kivc_is_structured(t) && t != SQL_C_GUID)
        return put_structured(stmt, dbc, t, data, length);
    // The narrowing to 32 bits cannot lose anything after the limit check above. The original
    // length travels too, so the receiver still sees SQL_NTS or SQL_NULL_DATA.
    return sql_put_data(rpc, remote, valued ? static_cast<std::int32_t>(bytes) : 0, static_cast<const char *>(data),
                        length);
}
