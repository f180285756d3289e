// SQLExecute, SQLExecDirect, SQLMoreResults, SQLFetch and SQLParamData:
// the bound-parameter transfers (transfer_params.h).
#include "transfer_params.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_diag.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "param_descriptions.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"
#include "text_cells.h"
#include "transfer_support.h"
#include "wire_arrays.h"

namespace {

// Moves bound parameter values between the application's buffers and the server around an
// execution. On the way up, put_bound_parameters walks the parameters that carry input, lets
// kivc_place find or build their column-wise arrays, appends lengths, indicators and data to one
// item list and sends the list in a single remote call. On the way back, fetch_bound_parameters
// makes a typed call per output parameter through fetch_one and then scatters row-wise values.
// Both take the C type and buffers from the APD record and the direction from the IPD record with
// the same number, and both check the APD before reading the row count from it.
constexpr long NATIVE_RECORD = 5;
constexpr long NATIVE_TYPE = 8;
constexpr long NATIVE_BAD_INTERVAL = 14;
constexpr long NATIVE_PARAMETER_LENGTH = 26;
constexpr long NATIVE_STRUCTURE_SIZE = 28;
constexpr long NATIVE_CONSISTENCY = 29;
constexpr long NATIVE_ZERO_BUFFER = 38;
constexpr long NATIVE_COUNTS = 40;

constexpr auto kind(std::uint32_t k) { return static_cast<std::int32_t>(k); }

bool succeeded(SQLRETURN rc) { return kivc_ok(rc); }

// An indicator that sends no value: NULL, data at execution, default.
bool no_value(SQLLEN v)
{
    // SQL_LEN_DATA_AT_EXEC(n) is encoded as -100 - n, so 10 bytes promised at execution arrive as
    // -110 and the last test catches them. SQL_NTS (-3) is left out on purpose: it does announce a
    // value, one whose length has yet to be counted.
    return v == SQL_NULL_DATA || v == SQL_DATA_AT_EXEC || v == SQL_DEFAULT_PARAM || v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Accepts a byte count, SQL_NTS or a code that sends no value. Other negatives, such as -4 or -50,
// mean nothing for an input parameter and end as HY090 in the callers.
bool byte_indicator_ok(SQLLEN v) { return v >= 0 || v == SQL_NTS || no_value(v); }

bool at_execution(SQLLEN v) { return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// Every set sends this parameter at execution: its address is then the
// application's token for SQLParamData, not a buffer to read.
bool token_only(const SQLLEN *indicators, std::size_t rows)
{
    // Without indicators nothing can announce data at execution, so the address has to be a real
    // buffer.
    if (!indicators)
        return false;
    // One row with a value of its own is enough to make the address a real array, so the whole set
    // has to be checked before the address may be treated as a token.
    for (std::size_t r = 0; r < rows; ++r)
        if (!at_execution(indicators[r]))
            return false;
    return true;
}

// The effective C type of a parameter; 0 after posting when the IPD type
// has no C type.
SQLSMALLINT parameter_type(client_stmt *stmt, const client_desc_record *a, const client_desc_record *i,
                           const char *name)
{
    // SQL_C_DEFAULT is resolved through the SQL type in the IPD record. A nonzero return from
    // sqltype2ctype means there is no matching C type; the 0 given back then tells the caller to
    // stop, the diagnostic being posted already.
    SQLSMALLINT t = a->concise_type;
    if (t == SQL_C_DEFAULT && sqltype2ctype(i->concise_type, &t) != 0) {
        kivc_stmt_fail(stmt, "HY000", NATIVE_TYPE, "General error: Unexpected sql type (%d) in IPD ConciseType (%s)",
                       i->concise_type, name);
        return 0;
    }
    return t;
}

// The bytes of an input text that ends at its terminator; with no slot
// size given, the application's terminator bounds it.
std::size_t input_text_bytes(const void *data, std::size_t slot, SQLSMALLINT type)
{
    // A known slot size bounds the search, so a full slot without a terminator counts as the slot
    // itself.
    if (slot > 0)
        return kivc_nts_bytes(data, slot, type);
    const auto *b = static_cast<const unsigned char *>(data);
    // Wide text is scanned two bytes at a time and ends where both are zero; testing one byte
    // would stop inside a character such as 'A', which has a zero byte of its own. "AB" stops at
    // offset 4 and gives 6, terminator included.
    if (type == SQL_C_WCHAR) {
        std::size_t at = 0;
        while (b[at] || b[at + 1])
            at += 2;
        return at + 2;
    }
    return std::strlen(static_cast<const char *>(data)) + 1;
}

// The byte length of a single-row text, binary or other plain parameter;
// -1 after posting.
std::int64_t single_length(client_stmt *stmt, const bound_place &p, SQLLEN fixed, bool has_indicator, SQLLEN v)
{
    // Reached for a single row only; add_parameter_data sizes larger sets by whole slots. A
    // fixed-size type needs no look at the indicator, since its width is its length.
    if (fixed > 0)
        return fixed;
    const SQLLEN slot = p.r->octet_length;
    // A missing indicator array means the value is terminated, the same as SQL_NTS further down.
    if (!has_indicator)
        return static_cast<std::int64_t>(input_text_bytes(p.data, static_cast<std::size_t>(slot), p.type));
    // A positive indicator is the value's length without its terminator. With v = 5, a 6-byte
    // character slot sends 6 bytes and a 5-byte slot sends 5.
    if (v > 0) {
        // The terminator is sent only when the buffer holds one past the value.
        const bool room = p.type == SQL_C_CHAR && (slot <= 0 || slot > v);
        return v + (room ? 1 : 0);
    }
    // Zero has two readings. When one array serves as both length and indicator it is an empty
    // value: one byte, the terminator, for SQL_C_CHAR and none for other types. When the arrays
    // are separate it merely says that a value is present, and its length is in the length array.
    if (v == 0) {
        if (!p.separate)
            return p.type == SQL_C_CHAR ? 1 : 0;
        if (p.lengths)
            return p.lengths[0];
        kivc_stmt_fail(stmt, "HY000", NATIVE_PARAMETER_LENGTH,
                       "General error: Cannot determine length of parameter,Indicator=0 and OctetLengthPtr=NULL");
        return -1;
    }
    if (v == SQL_NTS)
        return static_cast<std::int64_t>(input_text_bytes(p.data, static_cast<std::size_t>(slot), p.type));
    // The indicator item already tells the server that there is no value, so no data bytes go with
    // it.
    if (no_value(v))
        return 0;
    kivc_stmt_fail(stmt, "HY000", NATIVE_PARAMETER_LENGTH, "General error: Cannot determine length of parameter,(here1)");
    return -1;
}

// One input parameter's data items.
SQLRETURN add_parameter_data(client_stmt *stmt, const bound_place &p, std::size_t rows, bool has_indicator, SQLLEN v,
                             packbufs *packed, std::vector<RpcWvItem> *items)
{
    const SQLSMALLINT t = p.type;
    const auto n = static_cast<std::int32_t>(rows);
    // Points the item straight at the placed array without a copy, so that array must stay
    // unchanged until the remote call is made. Sizes travel as 32-bit integers, and a set too
    // large for one is refused here: 1000 rows of 4 bytes make an item of 4000.
    const auto fixed_item = [&](std::size_t per_row, std::uint32_t flag) -> SQLRETURN {
        std::int32_t bytes = 0;
        if (!kivc_item_bytes(rows, per_row, &bytes))
            return kivc_no_memory(stmt);
        items->push_back({p.data, bytes, kind(flag)});
        return SQL_SUCCESS;
    };
    if (kivc_is_short(t))
        return fixed_item(2, RPC_ARG_INT16_ARRAY);
    if (kivc_is_long(t))
        return fixed_item(4, RPC_ARG_INT32_ARRAY);
    if (kivc_is_bigint(t))
        return fixed_item(8, RPC_ARG_INT64_ARRAY);
    // Floating-point values travel as text, one cell of CELL_BYTES per row, and not in their
    // binary form. A float is widened to double first, so both types share one formatter.
    if (t == SQL_C_FLOAT || t == SQL_C_DOUBLE) {
        std::int32_t bytes = 0;
        if (!kivc_item_bytes(rows, text_cells::CELL_BYTES, &bytes))
            return kivc_no_memory(stmt);
        // The cells belong to packed, which the caller keeps until the items have been sent. The
        // pointer e itself is good only until the next new_packbuf, which may move the entries, so
        // the item stores the address of the cells and not of e.
        packbuf *e = packed->new_packbuf(stmt);
        if (!e || alloc_packbufs(stmt, e, 0, static_cast<std::size_t>(bytes), 0, 0, "put_bound_parameters", 0,
                                 "number cells") != SQL_SUCCESS)
            return SQL_ERROR;
        char *cells = static_cast<char *>(e->buffer[0]);
        for (std::size_t r = 0; r < rows; ++r) {
            double value = 0;
            if (t == SQL_C_FLOAT) {
                float f;
                // Copied instead of dereferenced, so the array needs no particular alignment.
                std::memcpy(&f, static_cast<const unsigned char *>(p.data) + r * 4, 4);
                value = f;
            } else {
                std::memcpy(&value, static_cast<const unsigned char *>(p.data) + r * 8, 8);
            }
            text_cells::format_cell(cells + r * text_cells::CELL_BYTES, value);
        }
        items->push_back({cells, bytes, kind(RPC_ARG_BLOCK)});
        return SQL_SUCCESS;
    }
    // Structures are split into wire arrays of one element width each, so their memory layout does
    // not reach the wire. A GUID is excluded and goes as plain bytes at the end of this method.
    if (kivc_is_structured(t) && t != SQL_C_GUID) {
        packbuf *e = packed->new_packbuf(stmt);
        if (!e)
            return SQL_ERROR;
        // The pack functions store their results through this alias straight into the packbuf,
        // which hands ownership to packed: the arrays are freed with it on success and on failure
        // alike.
        void **a = e->buffer;
        std::int32_t s[3] = {};
        const std::int32_t A16 = kind(RPC_ARG_INT16_ARRAY), A32 = kind(RPC_ARG_INT32_ARRAY);
        // The items are pushed before rc is looked at. That does no harm, because on a failure the
        // caller returns without sending the list.
        int rc = 0;
        if (t == SQL_C_NUMERIC) {
            rc = pack_numerics(stmt, p.data, n, &a[0], &s[0], 0);
            items->push_back({a[0], s[0], kind(RPC_ARG_BLOCK)});
        } else if (kivc_is_date(t)) {
            rc = pack_dates(stmt, p.data, n, &a[0], &s[0], &a[1], &s[1], 0);
            items->insert(items->end(), {{a[0], s[0], A16}, {a[1], s[1], A16}});
        } else if (kivc_is_time(t)) {
            rc = pack_times(stmt, p.data, n, &a[0], &s[0], 0);
            items->push_back({a[0], s[0], A16});
        } else if (kivc_is_stamp(t)) {
            rc = pack_timestamps(stmt, p.data, n, &a[0], &s[0], &a[1], &s[1], &a[2], &s[2], 0);
            items->insert(items->end(), {{a[0], s[0], A16}, {a[1], s[1], A16}, {a[2], s[2], A32}});
        } else {
            rc = pack_intervals(stmt, p.data, n, &a[0], &s[0], &a[1], &s[1], 0);
            // Told apart from other packing failures so that the application gets its own message
            // for a bad interval_type in its data.
            if (rc == WIRE_BAD_INTERVAL_TYPE)
                return kivc_stmt_fail(stmt, "HY000", NATIVE_BAD_INTERVAL, "General error: Invalid interval type");
            items->insert(items->end(), {{a[0], s[0], A32}, {a[1], s[1], A16}});
        }
        return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    // Text, binary and the other fixed types as bytes.
    const SQLLEN fixed = kivc_is_variable(t) ? 0 : static_cast<SQLLEN>(p.element);
    // Only the first row's indicator is looked at, and only for SQL_C_CHAR and SQL_C_BINARY.
    if ((t == SQL_C_CHAR || t == SQL_C_BINARY) && has_indicator && !byte_indicator_ok(v))
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    std::int64_t length = 0;
    // Several rows go as whole slots, used or not, because row r is found at r times the slot
    // size: 3 rows of 10 bytes send 30. Without a slot size the rows after the first could not be
    // located, hence the error. A single row is cut to its real length instead.
    if (rows > 1) {
        if (fixed == 0 && p.element == 0)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_ZERO_BUFFER,
                                  "General error: ParamSetSize > 1 and BufferLength is 0");
        std::int32_t bytes = 0;
        if (!kivc_item_bytes(rows, p.element, &bytes))
            return kivc_no_memory(stmt);
        length = bytes;
    } else {
        length = single_length(stmt, p, fixed, has_indicator, v);
        if (length < 0)
            return SQL_ERROR;
        // The length was worked out in 64 bits, but the item holds 32; the test keeps the cast
        // below from truncating it.
        if (length > INT32_MAX)
            return kivc_no_memory(stmt);
    }
    items->push_back({p.data, static_cast<std::int32_t>(length), kind(RPC_ARG_BLOCK)});
    return SQL_SUCCESS;
}

// The tag comparison catches a handle that points at something other than a descriptor before its
// counts and records are used.
bool valid_desc(const void *d)
{
    return d && std::memcmp(static_cast<const client_desc *>(d)->tag, DESC_TAG, sizeof DESC_TAG) == 0;
}

}  // namespace

// Builds the full item list first and sends it last, so an error in any parameter returns before
// the bound values have gone to the server. Per parameter the list holds the lengths, the
// indicators and then one to three data items, in parameter order; the order must not change, as
// nothing in an item names its parameter.
SQLRETURN put_bound_parameters(client_stmt *stmt, client_dbc *dbc, int origin)
{
    static constexpr char NAME[] = "put_bound_parameters";
    client_desc *apd = kivc_desc(stmt->apd);
    if (!valid_desc(apd))
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal APD descriptor invalid");
    int nparams = apd->count;
    if (origin == PARAMS_DIRECT) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tCalled from SQLExecDirect - sending all bound parameters\n");
    } else if (kivc_driver_has_num_params(dbc) && !(stmt->flags & STMT_PARAM_COUNT_ASKED)) {
        // The server's count limits the loop below, so parameters bound beyond those the statement
        // has are not sent. With 5 bound and 3 in the statement, last becomes 3.
        SQLSMALLINT count = 0;
        const SQLRETURN rc = sql_num_params(dbc->rpc, stmt->peer.remote, &count);
        if (!succeeded(rc))
            return SQL_ERROR;
        // A statement without parameters sends nothing, even if the application still has some
        // bound.
        if (count < 1)
            return SQL_SUCCESS;
        stmt->flags |= STMT_PARAM_COUNT_ASKED;
        nparams = count;
    }
    // Nothing bound: nothing to send, and the server's driver tells the
    // application what its statement lacks.
    if (nparams < 1 || apd->count < 1)
        return SQL_SUCCESS;
    client_desc *ipd = kivc_desc(stmt->ipd);
    if (!valid_desc(ipd))
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal IPD descriptor invalid");
    // Record 0 is the bookmark's, so parameter n sits at index n and a count of 3 needs at least 4
    // allocated records.
    if (apd->count >= ipd->allocated_records)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_COUNTS, "General error: APD and IPD counts mismatched");

    // Taken after the APD check, since kivc_param_rows reads the descriptor without testing it.
    const std::size_t rows = kivc_param_rows(stmt);
    std::int32_t length_bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLLEN), &length_bytes))
        return kivc_no_memory(stmt);
    std::vector<RpcWvItem> items;
    items.reserve(static_cast<std::size_t>(nparams) * 9);
    // packed and tokens own memory that the items only point to, so both must live until
    // synch_bound_paramswv has returned. Growing tokens would not move the bytes inside its inner
    // vectors.
    packbufs packed;
    std::vector<std::vector<unsigned char>> tokens;
    tokens.reserve(static_cast<std::size_t>(nparams));
    const SQLLEN offset = kivc_bind_offset(apd);
    const int last = std::min<int>(apd->count, nparams);
    for (int n = 1; n <= last; ++n) {
        client_desc_record *a = kivc_record(apd, n);
        client_desc_record *i = kivc_record(ipd, n);
        if (!a || !i)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal descriptor record invalid");
        // An IPD record described through the descriptor calls has no
        // parameter type of its own until one is set: ODBC's default is input.
        if (i->parameter_type != SQL_PARAM_INPUT && i->parameter_type != SQL_PARAM_INPUT_OUTPUT &&
            i->parameter_type != SQL_PARAM_TYPE_UNKNOWN) {
            // An output-only parameter adds no items at all, in contrast to an input parameter
            // with a null data pointer, which still adds three.
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("\tOutput-only parameter - ignored\n");
            continue;
        }
        const SQLSMALLINT type = parameter_type(stmt, a, i, NAME);
        if (type == 0)
            return SQL_ERROR;
        bound_place p;
        // For column-wise binding p now points at the application's own arrays, offset applied;
        // for row-wise binding it points at the record's internal buffers, which hold nothing
        // current until copyout_row_bound fills them. Reading p.lengths or p.indicators must
        // therefore wait until after the gathering step.
        SQLRETURN rc = kivc_place(stmt, a, type, rows, apd->bind_type, offset, NAME, &p);
        if (rc != SQL_SUCCESS)
            return rc;
        if (apd->bind_type != 0)
            copyout_row_bound(p, rows, row_wise{offset, apd->bind_type});
        // When the application gave one array for both purposes, kivc_place leaves p.indicators
        // null and the lengths do double duty.
        const SQLLEN *indicators = p.separate ? p.indicators : p.lengths;
        const bool has_indicator = indicators != nullptr;
        // The first row's indicator alone; it decides the length of a single-row value and feeds
        // the validity checks.
        const SQLLEN v = has_indicator ? indicators[0] : 0;
        // A missing array still gets its item, with zero bytes, so the positions of the following
        // items stay the same. A shared array is sent twice, once as lengths and once as
        // indicators.
        items.push_back({p.lengths, p.lengths ? length_bytes : 0, kind(RPC_ARG_SQLULEN_ARRAY)});
        items.push_back({const_cast<SQLLEN *>(indicators), has_indicator ? length_bytes : 0,
                         kind(RPC_ARG_SQLLEN_ARRAY)});
        // The record's own pointer is tested. A null buffer is accepted with no indicator, with 0
        // or with a code that sends no value; 5 or SQL_NTS would promise data that is not there
        // and gives HY090. The empty block then stands where the data would be.
        if (!a->data_ptr) {
            if (has_indicator && v != 0 && !no_value(v))
                return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
            items.push_back({nullptr, 0, kind(RPC_ARG_BLOCK)});
            continue;
        }
        if (token_only(indicators, rows)) {
            // The items keep their layout; their bytes are zeros, never the token's.
            std::size_t bytes = 0;
            // At least one byte per row, so that the replacement has a real address even when the
            // slot size is 0.
            if (!kivc_mul(rows, std::max<std::size_t>(p.element, 1), &bytes))
                return kivc_no_memory(stmt);
            p.data = tokens.emplace_back(bytes, 0).data();
            // Zero is no SQLINTERVAL value, so each zeroed row gets the interval type that belongs
            // to its C type. SQL_C_INTERVAL_DAY is 103, and 103 - 101 + 1 gives 3, SQL_IS_DAY.
            if (kivc_is_interval(p.type))
                for (std::size_t r = 0; r < rows; ++r)
                    reinterpret_cast<SQL_INTERVAL_STRUCT *>(p.data)[r].interval_type =
                        static_cast<SQLINTERVAL>(p.type - SQL_INTERVAL_YEAR + SQL_IS_YEAR);
        }
        rc = add_parameter_data(stmt, p, rows, has_indicator, v, &packed, &items);
        if (rc != SQL_SUCCESS)
            return rc;
    }
    // Reached with an empty list when the loop met output-only parameters and nothing else.
    if (items.empty()) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tno input params found\n");
        return SQL_SUCCESS;
    }
    return synch_bound_paramswv(dbc->rpc, stmt->peer.remote, static_cast<std::int32_t>(items.size()), items.data());
}

namespace {

// Posts that the arrays of one structured type came back with differing row counts. Unpacking them
// would pair values from different rows, or read past the shorter array.
SQLRETURN consistency(client_stmt *stmt, const char *what)
{
    return kivc_stmt_fail(stmt, "HY000", NATIVE_CONSISTENCY,
                          "General error: Internal %s consistancy check (fetch_bound_parameters)", what);
}

// One output parameter's values, lengths and indicators into its places.
SQLRETURN fetch_one(client_stmt *stmt, client_dbc *dbc, int n, const bound_place &p, std::size_t rows,
                    bool input_too)
{
    // The sizes are passed by address: each holds the room available before the call, and the
    // unpacking below uses what it holds afterwards as the size returned.
    RpcHandle *rpc = dbc->rpc;
    const std::uint32_t st = stmt->peer.remote;
    const auto number = static_cast<SQLSMALLINT>(n);
    std::int32_t length_bytes = 0, ind_bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLLEN), &length_bytes))
        return kivc_no_memory(stmt);
    // Has to come before length_bytes is cleared, since the indicators may be wanted when the
    // lengths are not.
    ind_bytes = p.indicators ? length_bytes : 0;
    if (!p.lengths)
        length_bytes = 0;
    auto *lens = reinterpret_cast<SQLULEN *>(p.lengths);
    SQLLEN *inds = p.indicators;
    const SQLSMALLINT t = p.type;
    const auto count = static_cast<std::int32_t>(rows);
    const SQLLEN *first_indicator = p.separate ? p.indicators : p.lengths;
    // Checks the value the application set for input, so it has to run before the fetch overwrites
    // that array. For an output-only parameter the content is not defined yet and is left
    // unjudged.
    const auto byte_check = [&] {
        return input_too && first_indicator && !byte_indicator_ok(*first_indicator);
    };
    std::int32_t bytes = 0;
    // With no data buffer the lengths and indicators are still fetched, so the application can
    // learn the size or nullness of a value it did not bind.
    if (!p.data) {
        if (byte_check())
            return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
        return fetch_bound_param(rpc, st, number, &bytes, nullptr, &length_bytes, lens, &ind_bytes, inds);
    }
    // Integers need no conversion and land directly in the placed array.
    if (kivc_is_short(t) || kivc_is_long(t) || kivc_is_bigint(t)) {
        if (!kivc_item_bytes(rows, p.element, &bytes))
            return kivc_no_memory(stmt);
        if (kivc_is_short(t))
            return fetch_bound_param_smallint(rpc, st, number, &bytes, static_cast<SQLSMALLINT *>(p.data),
                                              &length_bytes, lens, &ind_bytes, inds);
        if (kivc_is_long(t))
            return fetch_bound_param_integer(rpc, st, number, &bytes, static_cast<SQLINTEGER *>(p.data),
                                             &length_bytes, lens, &ind_bytes, inds);
        return fetch_bound_param_bigint(rpc, st, number, &bytes, static_cast<std::int64_t *>(p.data), &length_bytes,
                                        lens, &ind_bytes, inds);
    }
    // The float and double calls take a number of rows here, not of bytes as the integer calls do.
    std::int32_t cells = count;
    if (t == SQL_C_FLOAT)
        return fetch_bound_param_float(rpc, st, number, &cells, static_cast<float *>(p.data), &length_bytes, lens,
                                       &ind_bytes, inds);
    if (t == SQL_C_DOUBLE)
        return fetch_bound_param_double(rpc, st, number, &cells, static_cast<double *>(p.data), &length_bytes, lens,
                                        &ind_bytes, inds);
    if (kivc_is_structured(t) && t != SQL_C_GUID) {
        // Of the interval types only year-month ones are fetched; the rest stop here, before any
        // buffer is allocated.
        if (kivc_is_interval(t) && !kivc_is_year_month(t))
            return kivc_stmt_fail(stmt, "HY000", NATIVE_STRUCTURE_SIZE, "General error: SQL structure size mismatch ");
        packbufs packed;
        packbuf *e = packed.new_packbuf(stmt);
        if (!e)
            return SQL_ERROR;
        // Each size is at most 20 bytes a row: checked once here.
        std::int32_t most = 0;
        if (!kivc_item_bytes(rows, 20, &most))
            return kivc_no_memory(stmt);
        // Sizes of up to three wire arrays; one left at 0 is not allocated and goes into the call
        // as a null pointer. A time uses the second array alone, which is why its size is in l[1].
        // The value in native is the error number posted if the allocation fails.
        std::int32_t l[3] = {};
        long native = 216;
        if (t == SQL_C_NUMERIC) {
            l[0] = count * WIRE_NUMERIC;
        } else if (kivc_is_date(t)) {
            l[0] = count * WIRE_DATE_YEARS, l[1] = count * WIRE_DATE_MONTH_DAY, native = 217;
        } else if (kivc_is_time(t)) {
            l[1] = count * WIRE_TIME_PARTS, native = 218;
        } else if (kivc_is_stamp(t)) {
            l[0] = count * WIRE_TS_YEARS, l[1] = count * WIRE_TS_PARTS, l[2] = count * WIRE_TS_FRACTIONS, native = 219;
        } else {
            l[0] = count * WIRE_INTERVAL_TYPE_SIGN, l[1] = count * 8, native = 220;
        }
        SQLRETURN rc = alloc_packbufs(stmt, e, n, static_cast<std::size_t>(l[0]), static_cast<std::size_t>(l[1]),
                                      static_cast<std::size_t>(l[2]), "fetch_bound_parameters", native, "output");
        if (rc != SQL_SUCCESS)
            return rc;
        auto *s0 = static_cast<SQLSMALLINT *>(e->buffer[0]);
        auto *s1 = static_cast<SQLSMALLINT *>(e->buffer[1]);
        if (t == SQL_C_NUMERIC) {
            rc = fetch_bound_param_numeric(rpc, st, number, &l[0], static_cast<char *>(e->buffer[0]), &length_bytes,
                                           lens, &ind_bytes, inds);
            if (rc == SQL_SUCCESS && unpack_numerics(stmt, p.data, count, e->buffer[0], l[0]) != 0)
                rc = SQL_ERROR;
            return rc;
        }
        // Intervals have a call of their own because their second array holds 32-bit integers,
        // where dates, times and timestamps have 16-bit ones.
        if (kivc_is_interval(t)) {
            rc = fetch_bound_param_dt_int(rpc, st, number, t, 1, &l[0], s0, &l[1],
                                          static_cast<SQLINTEGER *>(e->buffer[1]), &length_bytes, lens, &ind_bytes,
                                          inds);
            if (rc != SQL_SUCCESS)
                return rc;
            // Both sizes are turned into rows, at 4 and 8 bytes a row: for 3 rows 12 / 4 and 24 /
            // 8 agree.
            if (l[0] / 4 != l[1] / 8)
                return consistency(stmt, "timestamp");
            return unpack_intervals(stmt, p.data, count, s0, l[0], e->buffer[1], l[1]) == 0 ? rc : SQL_ERROR;
        }
        rc = fetch_bound_param_dt(rpc, st, number, t, 1, &l[0], s0, &l[1], s1, &l[2],
                                  static_cast<SQLINTEGER *>(e->buffer[2]), &length_bytes, lens, &ind_bytes, inds);
        if (rc != SQL_SUCCESS)
            return rc;
        int unpacked = 0;
        if (kivc_is_date(t)) {
            // A row takes 2 bytes of years and 4 of month and day, so 3 rows give 6 and 12, and 12
            // / 2 matches.
            if (l[0] != l[1] / 2)
                return consistency(stmt, "date");
            unpacked = unpack_dates(stmt, p.data, count, s0, l[0], s1, l[1]);
        } else if (kivc_is_time(t)) {
            if (l[1] % WIRE_TIME_PARTS != 0)
                return consistency(stmt, "time");
            unpacked = unpack_times(stmt, p.data, count, s1, l[1]);
        } else {
            // Rows again, at 2, 10 and 4 bytes: 3 rows come back as 6, 30 and 12 bytes, and each
            // quotient is 3.
            if (l[0] / 2 != l[1] / 10 || l[0] / 2 != l[2] / 4)
                return consistency(stmt, "timestamp");
            unpacked = unpack_timestamps(stmt, p.data, count, s0, l[0], s1, l[1], e->buffer[2], l[2]);
        }
        return unpacked == 0 ? rc : SQL_ERROR;
    }
    // Text, binary and the other fixed types as bytes.
    if (!kivc_item_bytes(rows, p.element, &bytes))
        return kivc_no_memory(stmt);
    // A variable-length type bound with no octet length has an element of 0 and thus no room for a
    // value; the call is left out, lengths and indicators included.
    if (bytes < 1)
        return SQL_SUCCESS;
    if ((t == SQL_C_CHAR || t == SQL_C_BINARY) && byte_check())
        return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    return fetch_bound_param(rpc, st, number, &bytes, static_cast<char *>(p.data), &length_bytes, lens, &ind_bytes,
                             inds);
}

}  // namespace

// Fetches parameter by parameter and stops at the first failure, so the ones before it have
// already been delivered. An in/out parameter is validated against its input indicator on the way.
SQLRETURN fetch_bound_parameters(client_stmt *stmt, client_dbc *dbc)
{
    static constexpr char NAME[] = "fetch_bound_parameters";
    // Set at the end of this method once a full pass finds no output parameter. Nothing here
    // clears it, and while it is set an output parameter bound later would not be fetched.
    if (stmt->flags & STMT_NO_OUTPUT_BOUND_PARAMETERS) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tno bound parameters [cached]\n");
        return SQL_SUCCESS;
    }
    client_desc *apd = kivc_desc(stmt->apd);
    client_desc *ipd = kivc_desc(stmt->ipd);
    if (!valid_desc(apd))
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal APD descriptor %p invalid",
                              static_cast<void *>(apd));
    if (apd->count < 1 || apd->allocated_records < 1)
        return SQL_SUCCESS;
    if (!valid_desc(ipd))
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal IPD descriptor %p invalid",
                              static_cast<void *>(ipd));
    if (apd->count >= ipd->allocated_records)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_COUNTS, "General error: APD and IPD counts mismatched");
    const std::size_t rows = kivc_param_rows(stmt);
    const SQLLEN offset = kivc_bind_offset(apd);
    int found = 0;
    for (int n = 1; n <= apd->count; ++n) {
        client_desc_record *a = kivc_record(apd, n);
        client_desc_record *i = kivc_record(ipd, n);
        if (!a || !i)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal descriptor record invalid");
        // SQL_PARAM_TYPE_UNKNOWN counts as input in put_bound_parameters, so it is skipped here.
        if (i->parameter_type != SQL_PARAM_OUTPUT && i->parameter_type != SQL_PARAM_INPUT_OUTPUT)
            continue;
        ++found;
        const SQLSMALLINT type = parameter_type(stmt, a, i, NAME);
        if (type == 0)
            return SQL_ERROR;
        bound_place p;
        SQLRETURN rc = kivc_place(stmt, a, type, rows, apd->bind_type, offset, NAME, &p);
        if (rc != SQL_SUCCESS)
            return rc;
        rc = fetch_one(stmt, dbc, n, p, rows, i->parameter_type == SQL_PARAM_INPUT_OUTPUT);
        if (rc != SQL_SUCCESS) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("fetch_bound_param_in_xyz failed for ctype:%d\n", type);
            return rc;
        }
        // Row-wise values have so far reached only the internal buffers. They are scattered after
        // a successful fetch, so a failed one leaves the application's rows as they were.
        if (apd->bind_type != 0)
            copyin_row_bound(p, 0, rows, row_wise{offset, apd->bind_type});
    }
    if (found == 0) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tSetting STMT_NO_OUTPUT_BOUND_PARAMETERS\n");
        stmt->flags |= STMT_NO_OUTPUT_BOUND_PARAMETERS;
    }
    return SQL_SUCCESS;
}

// Needs a valid IPD whose array_status_ptr has room for one status per parameter set.
SQLRETURN fetch_parameter_status_array(client_stmt *stmt, client_dbc *dbc)
{
    const std::size_t rows = kivc_param_rows(stmt);
    std::int32_t bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLUSMALLINT), &bytes))
        return kivc_no_memory(stmt);
    // Prefilled with a marker, so that entries the call leaves alone can be told from real
    // statuses.
    std::vector<SQLUSMALLINT> got(rows, PARAM_STATUS_UNWRITTEN);
    const SQLRETURN rc =
        fetch_parameter_status(dbc->rpc, stmt->peer.remote, &bytes, reinterpret_cast<SQLSMALLINT *>(got.data()));
    if (!succeeded(rc))
        return rc;
    // A status the driver did not write keeps what the application had there.
    SQLUSMALLINT *statuses = kivc_desc(stmt->ipd)->array_status_ptr;
    // The returned byte count decides how many entries are looked at, held between 0 and rows:
    // with 5 rows and 6 bytes back, the first 3 are.
    const std::size_t returned = std::min(rows, static_cast<std::size_t>(bytes < 0 ? 0 : bytes) / sizeof(SQLUSMALLINT));
    for (std::size_t r = 0; r < returned; ++r)
        if (got[r] != PARAM_STATUS_UNWRITTEN)
            statuses[r] = got[r];
    return rc;
}
