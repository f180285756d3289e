// The client's data into the server's bound buffers, and output parameters
// back: s_synch_bound_paramswv (every input parameter in one call),
// s_synch_parameter_operations_array, s_fetch_parameter_status, the
// s_synch_bound_colin family (the rows of SQLSetPos and SQLBulkOperations,
// one column at a time) and the s_fetch_bound_param family (one output
// parameter at a time).
//
// The driver reads these buffers at the next execution, SQLSetPos or bulk
// operation, trusting every length in them: so whatever arrives is copied
// only within a record's rows and bytes, and every length of a text or
// binary row must keep the driver inside that row once it is in. None of
// these calls clears the statement's diagnostics.
//
// SQLSetPos on one row: the client sends arrays of the whole rowset with
// row n's values at index n - 1, which land at the start of the server's
// buffers like any other rows. The rows of the rowset are SQL_ROWSET_SIZE
// after SQLExtendedFetch, where the driver's SQLSetPos counts them so.
#include <algorithm>
#include <cstring>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_bound_rows.h"
#include "service/server_handler_frame.h"
#include "service/server_stmt_calls.h"
#include "text_cells.h"
#include "wire_arrays.h"

namespace {

// The helpers below log under this name too, since they run inside the call that takes all
// parameters at once.
constexpr char PARAMSWV[] = "synch_bound_paramswv";

// The RPC kinds are unsigned and RpcWvItem::type is signed, so each kind passes through here
// before it is compared with an item or stored in one.
std::int32_t k(std::uint32_t kind)
{
    return static_cast<std::int32_t>(kind);
}

// Takes the short interval code (SQL_IS_YEAR is 1), not the C type (SQL_C_INTERVAL_YEAR is 101). A
// caller that holds a C type subtracts 100 first, as s_fetch_bound_param_dt_int does.
bool year_month_code(int interval_type)
{
    return interval_type == SQL_IS_YEAR || interval_type == SQL_IS_MONTH || interval_type == SQL_IS_YEAR_TO_MONTH;
}

// The value bytes that n interval rows carry, by the types in their
// (type, sign) pairs; -1 for a type outside 1 to 13.
std::int64_t interval_value_bytes(const SQLSMALLINT *pairs, SQLULEN n)
{
    // The sum is 64 bits wide so that a large n cannot wrap it before it is compared with a 32-bit
    // length from the client. Rows with types 1 and 3, for example, give 8 plus
    // WIRE_INTERVAL_VALUES_MAX.
    std::int64_t bytes = 0;
    for (SQLULEN i = 0; i < n; ++i) {
        // The pairs are interleaved: row i has its type at index 2i and its sign at 2i + 1. No
        // length comes with the pointer, so the caller must have checked that n pairs are there.
        const int type = pairs[2 * i];
        // One bad type voids the whole array, whatever was summed before it. Both callers turn the
        // negative result into KIVS_NATIVE_BAD_INTERVAL_TYPE before they unpack a row.
        if (type < SQL_IS_YEAR || type > SQL_IS_MINUTE_TO_SECOND)
            return -1;
        // A year-month row carries 8 bytes, two of the 4-byte integers that interval values travel
        // in. The other types take the full row size, so the total depends on the mix of rows and
        // not on n alone.
        bytes += year_month_code(type) ? 8 : WIRE_INTERVAL_VALUES_MAX;
    }
    return bytes;
}

// ---- lengths in -------------------------------------------------------------------

// Whose lengths come in, and which of the two arrays.
enum class lengths_of { parameter, column };
// The choice decides more than the error text: a parameter must have an octet-length array on the
// server when the client sends one, while a missing indicator array is accepted.
enum class array_of { octets, indicators };

// Both numbers in the text count rows, not bytes: with an 8-byte SQLLEN, a client array of 24
// bytes is reported as 3. The four texts differ in more than their noun, so each is written out
// whole.
SQLRETURN post_length_mismatch(server_stmt *stmt, lengths_of whose, array_of which, long number, long client,
                               long server)
{
    const long n = KIVS_NATIVE_SIZE_MISMATCH;
    if (whose == lengths_of::parameter)
        return which == array_of::octets
                   ? kivs_post_general(stmt, n,
                                       "General error: Parameter %ld (octet length) inconsistency. (Client provided "
                                       "%ld, Server says %ld)",
                                       number, client, server)
                   : kivs_post_general(stmt, n,
                                       "General error: Parameter %ld (indicator length)inconsistency. (Client "
                                       "provided %ld, Server has %ld)",
                                       number, client, server);
    return which == array_of::octets
               ? kivs_post_general(stmt, n,
                                   "General error: COlumn %ld (octet length) inconsistency. (Client provided %ld, "
                                   "Server has %ld)",
                                   number, client, server)
               : kivs_post_general(stmt, n,
                                   "General error: COlumn %ld (indicator length)inconsistency. (Client provided %ld, "
                                   "Server has %ld)",
                                   number, client, server);
}

// One array in: the client's bytes must be those of `size` rows, of a
// length kind, and the record must hold them.
SQLRETURN copy_in_one(server_stmt *stmt, const server_desc_record &r, void *array, long number, SQLULEN size,
                      const void *data, std::int32_t length, std::int32_t kind, lengths_of whose, array_of which,
                      bool *copied)
{
    *copied = false;
    // An empty item means that the client sent no such array. It succeeds before its kind is
    // looked at, and the server's array keeps what it held.
    if (!data || length == 0)
        return SQL_SUCCESS;
    // Both kinds are accepted because octet lengths can arrive as SQLULEN and indicators as
    // SQLLEN, which are equally wide, so the bytes are copied unchanged either way.
    const bool length_kind = kind == k(RPC_ARG_SQLLEN_ARRAY) || kind == k(RPC_ARG_SQLULEN_ARRAY);
    // The length must match exactly, so an array that is too long is refused like one that is too
    // short. The last test is separate: the client and the current size may agree on more rows
    // than the record's arrays were made for, and the copy below would then run past them.
    if (!length_kind || length != kivs_length_bytes(size) || kivs_rows(size) > r.rows_sized_for) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (length mismatch, client=%ld, server=%ld)\n", PARAMSWV,
                      static_cast<long>(length / static_cast<std::int32_t>(sizeof(SQLLEN))),
                      static_cast<long>(r.rows_sized_for));
        return post_length_mismatch(stmt, whose, which, number,
                                    static_cast<long>(length / static_cast<std::int32_t>(sizeof(SQLLEN))),
                                    static_cast<long>(r.rows_sized_for));
    }
    // Only a parameter's octet lengths are refused for want of an array. This comes after the size
    // test, so a wrong length is reported first even when the array is missing.
    if (!array && whose == lengths_of::parameter && which == array_of::octets) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (OctetLengthPtr == NULL\n", PARAMSWV);
        return kivs_post_general(stmt, KIVS_NATIVE_PARAMETER_NOT_BOUND,
                                 "General error: Parameter %ld (OctetLengthPtr = NULL)", number);
    }
    // Without an array on the server the client's bytes are dropped and the call still succeeds.
    // As copied then stays false, the caller does not log an array that is not there.
    if (array) {
        std::memcpy(array, data, static_cast<std::size_t>(length));
        *copied = true;
    }
    return SQL_SUCCESS;
}

// The array must hold kivs_rows(size) entries, which copy_in_lengths ensures by logging only after
// a copy. The entries are read as signed even for octet lengths, so SQL_NULL_DATA shows as -1.
void log_lengths(const char *title, const void *array, SQLULEN size)
{
    // Tested before the loop, so that a large array costs nothing while value logging is off.
    if (!array || !kivlog_on(KIVLOG_VALUES))
        return;
    log_msg("%s", title);
    for (SQLULEN i = 0; i < kivs_rows(size); ++i)
        log_msg(" %ld", static_cast<long>(static_cast<const SQLLEN *>(array)[i]));
    log_msg("\n");
}

// The client's octet-length and indicator arrays into record r; as both
// may be one buffer, the indicators, copied last, win.
SQLRETURN copy_in_lengths(server_stmt *stmt, const server_desc_record &r, long number, SQLULEN size,
                          const RpcWvItem &octets, const RpcWvItem &indicators, lengths_of whose)
{
    // Only parameters have their lengths logged; columns share the copying and its checks.
    const bool parameter = whose == lengths_of::parameter;
    // One flag serves both arrays because copy_in_one resets it on entry, so the second log line
    // depends on the second copy alone.
    bool copied = false;
    SQLRETURN rc = copy_in_one(stmt, r, r.octet_length_array, number, size, octets.data, octets.length, octets.type, whose,
                               array_of::octets, &copied);
    // A refused octet-length array stops here, before the indicators are touched.
    if (rc != SQL_SUCCESS)
        return rc;
    if (parameter && copied)
        log_lengths("\toctets: \t", r.octet_length_array, size);
    // If this array is refused, the octet lengths are already in the record; nothing is rolled
    // back.
    rc = copy_in_one(stmt, r, r.indicator_array, number, size, indicators.data, indicators.length, indicators.type, whose,
                     array_of::indicators, &copied);
    if (rc == SQL_SUCCESS && parameter && copied)
        log_lengths("\tindicators: \t", r.indicator_array, size);
    return rc;
}

// ---- parameter data in -------------------------------------------------------------

SQLRETURN post_parameter_buffer(server_stmt *stmt, std::int64_t room, std::int64_t given)
{
    // What the two numbers mean depends on the caller. From check_item they are the bytes needed
    // and the bytes sent; from room_for they are the bytes the record has and the bytes needed.
    KIVS_LOG_BITS(KIVLOG_DETAIL, "DataPtr buffer not big enough\n");
    return kivs_post_general(stmt, KIVS_NATIVE_PARAMETER_BUFFER,
                             "General error: Internal server error, Parameter buffer too small (%lu/%lu)",
                             static_cast<unsigned long>(room), static_cast<unsigned long>(given));
}

// An item must be of `kind` and hold `need` bytes; native 35 otherwise.
SQLRETURN check_item(server_stmt *stmt, const RpcWvItem &item, std::int32_t kind, std::int64_t need)
{
    // A wrong kind, absent data and too few bytes all give the same error. A longer item passes,
    // since only the first need bytes matter to the rows. Absent data is reported as 0 bytes,
    // whatever length came with it.
    if (item.type != kind || !item.data || item.length < need)
        return post_parameter_buffer(stmt, need, item.data ? item.length : 0);
    return SQL_SUCCESS;
}

// A cursor over the one flat list that holds the items of all parameters. It is passed by
// reference, so each parameter starts where the one before it stopped, and a parameter that takes
// one item too few or too many shifts every later one. The items stay the caller's.
struct param_walk {
    const RpcWvItem *items;
    std::int32_t count;
    std::int32_t next = 0;
    // Gives null at the end without moving, so next stays equal to the number of items really
    // used, which the error texts print.
    const RpcWvItem *take() { return next < count ? &items[next++] : nullptr; }
};

// Meant for the moment after take has given null, when next equals count: with 5 items the text
// says "5 used out of 5". The parameter number tells which one wanted more.
SQLRETURN post_ran_out(server_stmt *stmt, long parameter, const param_walk &walk)
{
    return kivs_post_general(stmt, KIVS_NATIVE_UNUSED_ITEMS,
                             "General error: Internal server error, iovecs ran out at parameter %ld (%d used out of "
                             "%d)",
                             parameter, static_cast<int>(walk.next), static_cast<int>(walk.count));
}

// The data items of parameter p by its C type, unpacked into its buffer.
SQLRETURN take_parameter_data(server_stmt *stmt, server_desc_record &r, long p, SQLSMALLINT type, SQLULEN size,
                              const RpcWvItem &first, param_walk &walk)
{
    // This one n goes into the size checks, the loops and the counts given to the unpackers, so
    // the rows that were checked are the rows that get written.
    const SQLULEN n = kivs_rows(size);
    const auto count = static_cast<std::int32_t>(n);
    // The row count is widened before the product, so a large n times the row size cannot wrap at
    // 32 bits and pass a check it should fail.
    const auto need = [n](std::int64_t per_row) { return static_cast<std::int64_t>(n) * per_row; };
    const RpcWvItem *second = nullptr, *third = nullptr;
    // The items that follow the first one. Dates send years, then month and day; intervals send
    // values, then (type, sign) pairs; timestamps send their parts, then years, then fractions.
    // Other types send a single item.
    const int more = (type == SQL_C_DATE || type == SQL_C_TYPE_DATE || is_c_interval_type(type))   ? 1
                     : (type == SQL_C_TIMESTAMP || type == SQL_C_TYPE_TIMESTAMP)                  ? 2
                                                                                                  : 0;
    // The item is taken only when the type calls for it. The cases below dereference second and
    // third without a test, so a new type that uses them must also be counted in more.
    if (more >= 1 && !(second = walk.take()))
        return post_ran_out(stmt, p, walk);
    if (more >= 2 && !(third = walk.take()))
        return post_ran_out(stmt, p, walk);
    // Each structure into a buffer that holds n of them.
    const auto room_for = [&](std::size_t element) {
        // Tests the server's side, as check_item tests the client's. Both are needed, because the
        // wire form of a row and its structure in memory can have different sizes.
        return kivs_record_holds(r, n, element) ? SQL_SUCCESS
                                                : post_parameter_buffer(stmt, static_cast<std::int64_t>(r.bytes_allocated),
                                                                        need(static_cast<std::int64_t>(element)));
    };
    // SQL_SUCCESS is 0, so the || chains below go on while rc is 0 and stop at the first refusal
    // with its code in rc.
    SQLRETURN rc;
    // Stays 0 in the cases that convert or copy the values here themselves, so the last line
    // counts them as a success.
    int unpacked = 0;
    switch (type) {
    case SQL_C_NUMERIC:
        // The item is checked before the buffer, so when both are too small the client's side is
        // the one reported.
        if ((rc = check_item(stmt, first, k(RPC_ARG_BLOCK), need(WIRE_NUMERIC))) || (rc = room_for(WIRE_NUMERIC)))
            return rc;
        unpacked = unpack_numerics(stmt, r.data_buffer, count, first.data, first.length);
        break;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
        // Floating-point parameters travel as text cells of a fixed width, so the item is measured
        // in cells and the buffer in binary elements. For 3 floats the item needs 3 * CELL_BYTES
        // and the record 12 bytes.
        const std::size_t element = type == SQL_C_FLOAT ? sizeof(float) : sizeof(double);
        if ((rc = check_item(stmt, first, k(RPC_ARG_BLOCK), need(text_cells::CELL_BYTES))) ||
            (rc = room_for(element)))
            return rc;
        KIVS_LOG_BITS(KIVLOG_DUMP, "\tvalues: ");
        for (SQLULEN i = 0; i < n; ++i) {
            // Each cell starts at a multiple of the cell width, whatever its text is, and
            // parse_cell is given that width as its limit.
            const char *cell = static_cast<const char *>(first.data) + i * text_cells::CELL_BYTES;
            const double v = text_cells::parse_cell(cell, text_cells::CELL_BYTES);
            KIVS_LOG_BITS(KIVLOG_DUMP, "%.40s ", cell);
            // The text is parsed as a double for both types; only the store differs, with
            // narrow_to_float bringing the value down to the smaller type.
            if (type == SQL_C_FLOAT)
                static_cast<float *>(r.data_buffer)[i] = text_cells::narrow_to_float(v);
            else
                static_cast<double *>(r.data_buffer)[i] = v;
        }
        break;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
        // Years and month-day pairs are separate arrays of the same n rows, so each must be
        // complete on its own: a full array of years does not make up for a short one of pairs.
        if ((rc = check_item(stmt, first, k(RPC_ARG_INT16_ARRAY), need(WIRE_DATE_YEARS))) ||
            (rc = check_item(stmt, *second, k(RPC_ARG_INT16_ARRAY), need(WIRE_DATE_MONTH_DAY))) ||
            (rc = room_for(sizeof(SQL_DATE_STRUCT))))
            return rc;
        unpacked = unpack_dates(stmt, r.data_buffer, count, first.data, first.length, second->data, second->length);
        break;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
        // The parts of a time are all 16 bits wide, so one array carries them and no second item
        // was taken.
        if ((rc = check_item(stmt, first, k(RPC_ARG_INT16_ARRAY), need(WIRE_TIME_PARTS))) ||
            (rc = room_for(sizeof(SQL_TIME_STRUCT))))
            return rc;
        unpacked = unpack_times(stmt, r.data_buffer, count, first.data, first.length);
        break;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
        // Three arrays describe the same rows here, with the fractions in 32-bit items because
        // they do not fit in 16 bits.
        if ((rc = check_item(stmt, first, k(RPC_ARG_INT16_ARRAY), need(WIRE_TS_PARTS))) ||
            (rc = check_item(stmt, *second, k(RPC_ARG_INT16_ARRAY), need(WIRE_TS_YEARS))) ||
            (rc = check_item(stmt, *third, k(RPC_ARG_INT32_ARRAY), need(WIRE_TS_FRACTIONS))) ||
            (rc = room_for(sizeof(SQL_TIMESTAMP_STRUCT))))
            return rc;
        // The unpacker wants the years before the other parts, but on the wire the parts come
        // first; hence second is passed ahead of first.
        unpacked = unpack_timestamps(stmt, r.data_buffer, count, second->data, second->length, first.data,
                                     first.length, third->data, third->length);
        break;
    default:
        // Interval C types are recognised by a function and not by case labels, so they are
        // handled at the head of the default branch.
        if (is_c_interval_type(type)) {
            // The second item is checked before the first because its pairs decide how many bytes
            // the first must hold. interval_value_bytes reads n pairs without a length of its own,
            // so this order must stay.
            if ((rc = check_item(stmt, *second, k(RPC_ARG_INT16_ARRAY), need(WIRE_INTERVAL_TYPE_SIGN))) ||
                (rc = room_for(sizeof(SQL_INTERVAL_STRUCT))))
                return rc;
            const std::int64_t values = interval_value_bytes(static_cast<const SQLSMALLINT *>(second->data), n);
            // A type outside the range gets its own native code, since the sizes may be right and
            // only the content is wrong.
            if (values < 0)
                return kivs_post_general(stmt, KIVS_NATIVE_BAD_INTERVAL_TYPE, "General error: Invalid interval type");
            // The need is the sum over the actual types, not n times the largest row, so an array
            // of year-month rows passes with 8 bytes each.
            if ((rc = check_item(stmt, first, k(RPC_ARG_INT32_ARRAY), values)))
                return rc;
            // Here the pairs go before the values, the reverse of the order in which the two items
            // arrived.
            unpacked = unpack_intervals(stmt, r.data_buffer, count, second->data, second->length, first.data,
                                        first.length);
            // Leaves the switch, so the plain copy below does not run over the rows just unpacked.
            break;
        }
        {
            // The kind must fit the width of the C type: SQL_C_LONG values sent as a 16-bit array
            // are refused. Types without a width listed here, such as text and binary, travel as a
            // block of bytes.
            const std::int32_t kind = type == SQL_C_SHORT || type == SQL_C_SSHORT || type == SQL_C_USHORT
                                          ? k(RPC_ARG_INT16_ARRAY)
                                      : type == SQL_C_LONG || type == SQL_C_SLONG || type == SQL_C_ULONG
                                          ? k(RPC_ARG_INT32_ARRAY)
                                      : type == SQL_C_SBIGINT || type == SQL_C_UBIGINT ? k(RPC_ARG_INT64_ARRAY)
                                                                                        : k(RPC_ARG_BLOCK);
            // An item without data counts as 0 bytes. It then passes whatever its kind, and the
            // buffer is left as it was.
            const std::int64_t given = first.data ? first.length : 0;
            // Without a data buffer the room is 0, so any bytes at all are refused and the copy
            // below has a real target. Unlike the types above, fewer bytes than n rows are
            // accepted; the rest of the buffer keeps its old content.
            if (given > static_cast<std::int64_t>(r.data_buffer ? r.bytes_allocated : 0) ||
                (given > 0 && first.type != kind))
                return post_parameter_buffer(stmt, static_cast<std::int64_t>(r.data_buffer ? r.bytes_allocated : 0),
                                             given);
            // memcpy must not be given null pointers even for 0 bytes, and either side can be null
            // when nothing was sent.
            if (given > 0)
                std::memcpy(r.data_buffer, first.data, static_cast<std::size_t>(given));
        }
        break;
    }
    // Other nonzero results of the unpackers are not told apart: each becomes SQL_ERROR, and no
    // text is posted at this point.
    return unpacked == 0 ? SQL_SUCCESS : SQL_ERROR;
}

// One input parameter: its two length items, then its data items.
SQLRETURN take_parameter(server_stmt *stmt, server_desc *apd, server_desc *ipd, long p, param_walk &walk)
{
    // Tested before any item is taken, so an unbound parameter is reported as such and not as a
    // shortage of items.
    server_desc_record *a = kivs_bound_record(apd, p);
    if (!a) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (parameter not bound)\n", PARAMSWV);
        return kivs_post_general(stmt, KIVS_NATIVE_PARAMETER_NOT_BOUND, "General error: Parameter %ld not bound", p);
    }
    // The index needs no test here: the caller has checked that the APD's count is below the
    // number of IPD records, and p does not go beyond that count.
    const server_desc_record &i = ipd->records[p];
    // Both length items must be present even if they are empty. With the data item that makes at
    // least 3 items for an input parameter; a timestamp uses 5.
    const RpcWvItem *octets = walk.take();
    const RpcWvItem *indicators = walk.take();
    if (!octets || !indicators)
        return post_ran_out(stmt, p, walk);
    // The lengths go in before the data because the row check at the end reads them from the
    // record, where they must already be the client's.
    SQLRETURN rc = copy_in_lengths(stmt, *a, p, apd->array_size, *octets, *indicators, lengths_of::parameter);
    if (rc != SQL_SUCCESS) {
        KIVS_LOG_EXIT("-%s()=%d (copyin_param_strlen_and_ind failed)\n", PARAMSWV, rc);
        return rc;
    }
    // Also required when it carries nothing: an empty item keeps the place, and the next
    // parameter's items stay in line.
    const RpcWvItem *first = walk.take();
    if (!first)
        return post_ran_out(stmt, p, walk);
    // A local copy, so that resolving the type leaves the record's own type as the application
    // bound it.
    SQLSMALLINT type = a->type;
    // SQL_C_DEFAULT names no layout, so the C type is derived from the parameter's SQL type in the
    // IPD. Without this step the switch in take_parameter_data would treat dates and numbers as
    // plain bytes.
    if (type == SQL_C_DEFAULT && sqltype2ctype(i.type, &type) != 0) {
        KIVS_LOG_EXIT("-%s(param=%ld)=SQL_ERROR (failed to lookup data type %d with sqltype2ctype)\n", PARAMSWV, p,
                      i.type);
        return kivs_post_general(stmt, KIVS_NATIVE_UNEXPECTED_SQL_TYPE, "General error: Unexpected SQL type %d found",
                                 i.type);
    }
    // With neither data from the client nor a buffer on the server there is nothing to unpack, and
    // no further items are taken. If just one of them is there, take_parameter_data decides
    // whether that is an error.
    if (first->data || a->data_buffer) {
        rc = take_parameter_data(stmt, *a, p, type, apd->array_size, *first, walk);
        if (rc != SQL_SUCCESS)
            return rc;
    }
    // Runs even when no data came, since new lengths alone can make an old row too long. It gets
    // the resolved type, because the record may still say SQL_C_DEFAULT.
    return kivs_check_byte_rows(stmt, *a, type, apd->array_size, false);
}

// The order matters: the tag is read only after the pointer is known to be a live descriptor, so a
// stale pointer is turned down without being followed.
bool desc_valid(const void *desc)
{
    return desc && handle_is_live(SERVER_KIND_DESC, desc) &&
           std::memcmp(static_cast<const server_desc *>(desc)->tag, SDES_TAG, sizeof SDES_TAG) == 0;
}

}  // namespace

// Walks the parameters in order and lets each take its own items from one list. An integer and a
// date, both input, need 3 + 4 = 7 items, and an output parameter between them adds none. Client
// and server must therefore agree on types and directions, as the items do not name their
// parameter.
SQLRETURN s_synch_bound_paramswv(std::uint32_t handle, std::int32_t count, RpcWvItem *items)
{
    KIVS_LOG_ENTRY("%s(%u,%d)\n", PARAMSWV, handle, static_cast<int>(count));
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, PARAMSWV);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    // Checked before kivs_desc is used on either pointer, so a dropped descriptor becomes a posted
    // error.
    if (!desc_valid(stmt->apd) || !desc_valid(stmt->ipd)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (invalid apd %p or ipd %p(\n", PARAMSWV, stmt->apd, stmt->ipd);
        return kivs_post_general(stmt, KIVS_NATIVE_INVALID_RECORD,
                                 "General error: Internal server error, invalid descriptor (synch_bound_paramwv)");
    }
    server_desc *apd = kivs_desc(stmt->apd);
    server_desc *ipd = kivs_desc(stmt->ipd);
    // A negative count and a missing array are both treated as an empty list, which the next test
    // accepts.
    if (count < 0 || !items)
        count = 0;
    // An empty list succeeds with or without parameters. Items for a statement that has no
    // parameters are an error, with 0 of them used.
    if (apd->count <= 0 || count == 0) {
        if (count == 0)
            return SQL_SUCCESS;
        return kivs_post_general(stmt, KIVS_NATIVE_UNUSED_ITEMS,
                                 "General error: Internal server error, Unused iovecs (%u out of %d)", 0u,
                                 static_cast<int>(count));
    }
    // Every parameter in use has its IPD record (where its direction is).
    if (apd->count >= ipd->records_allocated || !ipd->records)
        return kivs_post_general(stmt, KIVS_NATIVE_DESC_COUNTS, "General error: APD and IPD counts mismatched");
    param_walk walk{items, count};
    // Starts at 1, as parameter numbers do. When the items end exactly between two parameters the
    // loop stops without an error and the later ones keep their buffers; running out inside a
    // parameter is refused by take_parameter.
    for (long p = 1; p <= apd->count && walk.next < walk.count; ++p) {
        if (kivlog_on(KIVLOG_DETAIL)) {
            log_msg("Processing parameter %ld\n", p);
            // Shows up to three items, the two lengths and the first data item, without moving the
            // walk.
            for (std::int32_t i = walk.next; i < walk.count && i < walk.next + 3; ++i)
                log_msg("\tiovec_base:%p, iovec_len:%ld, iovec_type: %d\n", items[i].data,
                        static_cast<long>(items[i].length), static_cast<int>(items[i].type));
        }
        // The client sends no items for a parameter that is output only, so nothing may be taken
        // for it. Input-output parameters do have items and go on below.
        if (ipd->records[p].parameter_type == SQL_PARAM_OUTPUT)
            continue;
        // The first refusal ends the call. Parameters handled before it keep their new values.
        const SQLRETURN rc = take_parameter(stmt, apd, ipd, p, walk);
        if (rc != SQL_SUCCESS)
            return rc;
    }
    // Items left over mean that the two sides did not count alike. The data is already in the
    // buffers by now, but the error keeps the caller from taking the call as good.
    if (walk.next < walk.count) {
        KIVS_LOG_EXIT("-%s=SQL_ERROR (unused iovec elements (%u/%ld)\n", PARAMSWV, static_cast<unsigned>(walk.next),
                      static_cast<long>(walk.count));
        return kivs_post_general(stmt, KIVS_NATIVE_UNUSED_ITEMS,
                                 "General error: Internal server error, Unused iovecs (%u out of %d)",
                                 static_cast<unsigned>(walk.next), static_cast<int>(walk.count));
    }
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", PARAMSWV);
    return SQL_SUCCESS;
}

// Brings in the array that says for each parameter row whether it is to be processed. The length
// is in bytes, two per row, and must fit the APD's array size exactly: 10 rows need 20.
SQLRETURN s_synch_parameter_operations_array(std::uint32_t handle, std::int32_t length,
                                             const SQLSMALLINT *operations)
{
    static constexpr char NAME[] = "synch_parameter_operations_array";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *apd = kivs_desc(stmt->apd);
    // This call allocates nothing: the array must already have been set in the APD.
    if (!apd->status_array)
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_NO_STATUS_ARRAY, "General error: ArrayStatusPtr not set ");
    // Compared in 64 bits, so that doubling a large array size cannot wrap round to a length that
    // matches.
    if (static_cast<std::int64_t>(length) != static_cast<std::int64_t>(apd->array_size) * 2)
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_OPERATION_SIZE, "General error: APD Inconsistent array size ");
    // The copy is also held to the rows the status array was made for, as the array size may have
    // grown since. A null pointer with the right length succeeds and changes nothing.
    if (operations)
        std::memcpy(apd->status_array, operations,
                    static_cast<std::size_t>(std::min(apd->array_size, apd->status_rows)) * sizeof(SQLUSMALLINT));
    return SQL_SUCCESS;
}

// Sends back what the driver recorded for each parameter row. The number of rows comes from the
// APD and the values from the IPD, so both descriptors take part.
SQLRETURN s_fetch_parameter_status(std::uint32_t handle, std::int32_t *status_length, SQLSMALLINT *status)
{
    static constexpr char NAME[] = "fetch_parameter_status";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const server_desc *apd = kivs_desc(stmt->apd);
    const server_desc *ipd = kivs_desc(stmt->ipd);
    // The argument carries the client's room in and the bytes out. It is saved and set to 0 here,
    // so the refusals below return an empty array without further work.
    const std::int32_t given = *status_length;
    *status_length = 0;
    if (!ipd->status_array)
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_NO_STATUS_ARRAY, "General error: IPD ArrayStatusPtr not set ");
    // The room must equal 2 bytes per row; a larger buffer is refused as well.
    if (static_cast<std::int64_t>(given) != static_cast<std::int64_t>(apd->array_size) * 2)
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_STATUS_SIZE, "General error: IRD Inconsistent array size ");
    if (status) {
        // The array size can be above the rows the IPD's array holds, and the copy must not read
        // past that array.
        const SQLULEN rows = std::min(apd->array_size, ipd->status_rows);
        std::memcpy(status, ipd->status_array, static_cast<std::size_t>(rows) * sizeof(SQLUSMALLINT));
        *status_length = given;
        if (kivlog_on(KIVLOG_VALUES)) {
            log_msg("Parameter Status Array:");
            for (SQLULEN i = 0; i < rows; ++i)
                log_msg("%u ", static_cast<unsigned>(static_cast<SQLUSMALLINT>(status[i])));
            log_msg("\n");
        }
    }
    return SQL_SUCCESS;
}

// ---- rows of bound columns in -------------------------------------------------------

namespace {

// The column's record after the common checks, the client's lengths in;
// null after a posted refusal.
server_desc_record *open_column_in(server_stmt *stmt, SQLSMALLINT column, long not_bound_native,
                                   bool lower_case, std::int32_t octets_length, const SQLULEN *octets,
                                   std::int32_t indicators_length, const SQLLEN *indicators)
{
    // Columns are described by the ARD, and the client's arrays are measured against the rowset,
    // as opposed to the APD and its array size for parameters.
    server_desc *ard = kivs_desc(stmt->ard);
    server_desc_record *r = kivs_bound_record(ard, column);
    if (!r) {
        // The two branches differ in one capital letter of the text.
        if (lower_case)
            kivs_post_general(stmt, not_bound_native, "General error: column %d not bound", column);
        else
            kivs_post_general(stmt, not_bound_native, "General error: Column %d not bound", column);
        return nullptr;
    }
    // One of the three buffers is enough, so a column bound for its lengths only gets through. The
    // callers must therefore still test the data buffer before they write values.
    if (!r->data_buffer && !r->octet_length_array && !r->indicator_array) {
        kivs_post_general(stmt, KIVS_NATIVE_NO_BOUND_BUFFERS,
                          "General error: Column %d has no bound data/length/indicator", column);
        return nullptr;
    }
    // Wrapping the arrays as items lets columns use the same checks as parameters. The const is
    // cast away only because the item's pointer is not const; copy_in_one just reads through it.
    const RpcWvItem o{const_cast<SQLULEN *>(octets), octets_length, k(RPC_ARG_SQLULEN_ARRAY)};
    const RpcWvItem i{const_cast<SQLLEN *>(indicators), indicators_length, k(RPC_ARG_SQLLEN_ARRAY)};
    // The lengths are in the record before the caller has looked at the values, so a later refusal
    // of the values leaves the new lengths in place.
    if (copy_in_lengths(stmt, *r, column, kivs_rowset_rows(stmt), o, i, lengths_of::column) != SQL_SUCCESS)
        return nullptr;
    return r;
}

// The case of the "not bound" text: the interval variant writes "column".
constexpr bool CAPITAL_COLUMN = false;
constexpr bool SMALL_COLUMN = true;

// Reports rows on both sides, not bytes. The verb is a parameter because the float variant's text
// has "says" where the others have "has".
SQLRETURN post_inconsistent(server_stmt *stmt, SQLSMALLINT column, long client, const server_desc_record &r,
                            const char *verb = "has")
{
    return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                             "General error: Column %d inconsistency. (Client provided %ld, Server %s %ld)", column,
                             client, verb, static_cast<long>(r.rows_sized_for));
}

// Fixed-size values in: no more than the record holds, rows or bytes.
template <typename T>
SQLRETURN synch_values(std::uint32_t handle, SQLSMALLINT column, std::int32_t count, const T *values,
                       std::int32_t octets_length, const SQLULEN *octets, std::int32_t indicators_length,
                       const SQLLEN *indicators, const char *name, long not_bound_native, const char *verb = "has")
{
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, name);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, not_bound_native, CAPITAL_COLUMN, octets_length, octets,
                                           indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    // A negative count becomes 0 rows, so it cannot turn into a huge unsigned number below; only
    // the lengths are then brought in.
    const auto rows = static_cast<SQLULEN>(std::max<std::int32_t>(count, 0));
    // Two limits apply: the rows the record was sized for, and the bytes those rows take as T. For
    // 0 rows the second is skipped, which lets a column without a data buffer update its lengths
    // alone.
    if (rows > r->rows_sized_for || (rows && !kivs_record_holds(*r, rows, sizeof(T))))
        return post_inconsistent(stmt, column, static_cast<long>(rows), *r, verb);
    // Fewer rows than the rowset are accepted, and the rows after them keep their old values.
    if (rows && values)
        std::memcpy(r->data_buffer, values, static_cast<std::size_t>(rows) * sizeof(T));
    return SQL_SUCCESS;
}

}  // namespace

// For data moved as plain bytes, text and binary above all: the limit is the record's total size,
// not a row count, and the rows are looked at only after the copy.
SQLRETURN s_synch_bound_colin(std::uint32_t handle, SQLSMALLINT column, std::int32_t values_length,
                              const char *values, std::int32_t octets_length, const SQLULEN *octets,
                              std::int32_t indicators_length, const SQLLEN *indicators)
{
    static constexpr char NAME[] = "synch_bound_colin";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, KIVS_NATIVE_COLUMN_NOT_BOUND, CAPITAL_COLUMN, octets_length,
                                           octets, indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    // Without a data buffer the room is 0, so any bytes are refused and the copy is not reached
    // with a null target.
    const std::int64_t room = r->data_buffer ? static_cast<std::int64_t>(r->bytes_allocated) : 0;
    // A negative length passes this test, but the copy below requires a positive one, so nothing
    // is moved for it.
    if (values_length > room)
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: Column %d inconsistency. (Client provided %ld, Server has %ld)", column,
                                 static_cast<long>(values_length), static_cast<long>(room));
    if (values && values_length > 0)
        std::memcpy(r->data_buffer, values, static_cast<std::size_t>(values_length));
    // Runs even if no values came, because the lengths brought in above apply to the rows already
    // there. On a refusal the new bytes stay in the buffer.
    return kivs_check_byte_rows(stmt, *r, r->type, kivs_rowset_rows(stmt), true);
}

// The length is in bytes and the template counts values, so 40 bytes become 10 rows; a remainder
// of 1 to 3 bytes is dropped by the division.
SQLRETURN s_synch_bound_colin_integer(std::uint32_t handle, SQLSMALLINT column, std::int32_t values_length,
                                      const SQLINTEGER *values, std::int32_t octets_length, const SQLULEN *octets,
                                      std::int32_t indicators_length, const SQLLEN *indicators)
{
    return synch_values(handle, column, values_length / 4, values, octets_length, octets, indicators_length,
                        indicators, "synch_bound_colin_integer", KIVS_NATIVE_COLUMN_NOT_BOUND);
}

// As for integers, with 2 bytes per value: 20 bytes are 10 rows.
SQLRETURN s_synch_bound_colin_smallint(std::uint32_t handle, SQLSMALLINT column, std::int32_t values_length,
                                       const SQLSMALLINT *values, std::int32_t octets_length, const SQLULEN *octets,
                                       std::int32_t indicators_length, const SQLLEN *indicators)
{
    return synch_values(handle, column, values_length / 2, values, octets_length, octets, indicators_length,
                        indicators, "synch_bound_colin_smallint", KIVS_NATIVE_COLUMN_NOT_BOUND);
}

// Takes a count of values, not bytes, so nothing is divided. The values arrive in binary here,
// unlike float parameters, which come as text cells. An unbound column gets a different native
// code from the one the integer variants use.
SQLRETURN s_synch_bound_colin_float(std::uint32_t handle, SQLSMALLINT column, std::int32_t count,
                                    const float *values, std::int32_t octets_length, const SQLULEN *octets,
                                    std::int32_t indicators_length, const SQLLEN *indicators)
{
    return synch_values(handle, column, count, values, octets_length, octets, indicators_length, indicators,
                        "synch_bound_colin_float", KIVS_NATIVE_NO_BOUND_BUFFERS, "says");
}

// Also takes a count of values, and shares the float variant's native code for an unbound column.
SQLRETURN s_synch_bound_colin_double(std::uint32_t handle, SQLSMALLINT column, std::int32_t count,
                                     const double *values, std::int32_t octets_length, const SQLULEN *octets,
                                     std::int32_t indicators_length, const SQLLEN *indicators)
{
    return synch_values(handle, column, count, values, octets_length, octets, indicators_length, indicators,
                        "synch_bound_colin_double", KIVS_NATIVE_NO_BOUND_BUFFERS);
}

// Numerics come packed, WIRE_NUMERIC bytes per row, and are unpacked into structures, so this call
// cannot use the plain copy of synch_values.
SQLRETURN s_synch_bound_colin_numeric(std::uint32_t handle, SQLSMALLINT column, std::int32_t values_length,
                                      const char *values, std::int32_t octets_length, const SQLULEN *octets,
                                      std::int32_t indicators_length, const SQLLEN *indicators)
{
    static constexpr char NAME[] = "synch_bound_colin_numeric";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, KIVS_NATIVE_NO_BOUND_BUFFERS, CAPITAL_COLUMN, octets_length,
                                           octets, indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    const SQLULEN n = kivs_rows(kivs_rowset_rows(stmt));
    const long given = values_length / WIRE_NUMERIC;
    // A negative count turns into a very large unsigned one and is refused here as well.
    if (static_cast<SQLULEN>(given) > r->rows_sized_for)
        return post_inconsistent(stmt, column, given, *r);
    // At least the whole rowset must have come, since n rows are unpacked below whatever was sent.
    // Without this the unpacker would read past the client's bytes.
    if (!values || static_cast<std::int64_t>(values_length) < static_cast<std::int64_t>(n) * WIRE_NUMERIC)
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_BUFFER_OVERRUN, "General error: Buffer overrun.");
    // The earlier test was about the rows the client sent; this one asks whether the buffer has
    // the bytes for the n structures about to be written.
    if (!kivs_record_holds(*r, n, sizeof(SQL_NUMERIC_STRUCT)))
        return post_inconsistent(stmt, column, given, *r);
    return unpack_numerics(stmt, r->data_buffer, static_cast<std::int32_t>(n), values, values_length) == 0
               ? SQL_SUCCESS
               : SQL_ERROR;
}

// Years and month-day pairs arrive as two arrays and are joined again row by row, so both have to
// cover the rowset.
SQLRETURN s_synch_bound_colin_date(std::uint32_t handle, SQLSMALLINT column, std::int32_t years_length,
                                   const SQLSMALLINT *years, std::int32_t pairs_length, const SQLSMALLINT *pairs,
                                   std::int32_t octets_length, const SQLULEN *octets, std::int32_t indicators_length,
                                   const SQLLEN *indicators)
{
    static constexpr char NAME[] = "synch_bound_colin_date";
    static constexpr char TEXT[] = "General error: Column %d inconsistency. (Client provided %ld/%ld, Server has %ld)";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, KIVS_NATIVE_NO_BOUND_BUFFERS, CAPITAL_COLUMN, octets_length,
                                           octets, indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    const SQLULEN n = kivs_rows(kivs_rowset_rows(stmt));
    const long y = years_length / WIRE_DATE_YEARS, p = pairs_length / WIRE_DATE_MONTH_DAY;
    const auto held = static_cast<long>(r->rows_sized_for);
    // Each count must lie between the rowset and the rows the record is sized for. With a rowset
    // of 5 and a record for 10 rows, 5 years and 4 pairs are refused. The lower limit protects the
    // reads from the client's arrays, the upper ones the record.
    if (y > held || p > held || y < static_cast<long>(n) || p < static_cast<long>(n) ||
        !kivs_record_holds(*r, n, sizeof(SQL_DATE_STRUCT)))
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH, TEXT, column, y, p, held);
    return unpack_dates(stmt, r->data_buffer, static_cast<std::int32_t>(n), years, years_length, pairs,
                        pairs_length) == 0
               ? SQL_SUCCESS
               : SQL_ERROR;
}

// All parts of a time come in one array, so a single count is checked, with the same two limits as
// for dates.
SQLRETURN s_synch_bound_colin_time(std::uint32_t handle, SQLSMALLINT column, std::int32_t parts_length,
                                   const SQLSMALLINT *parts, std::int32_t octets_length, const SQLULEN *octets,
                                   std::int32_t indicators_length, const SQLLEN *indicators)
{
    static constexpr char NAME[] = "synch_bound_colin_time";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, KIVS_NATIVE_NO_BOUND_BUFFERS, CAPITAL_COLUMN, octets_length,
                                           octets, indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    const SQLULEN n = kivs_rows(kivs_rowset_rows(stmt));
    const long t = parts_length / WIRE_TIME_PARTS;
    const auto held = static_cast<long>(r->rows_sized_for);
    // More rows than the rowset are allowed up to what the record is sized for, but only n of them
    // are unpacked.
    if (t > held || t < static_cast<long>(n) || !kivs_record_holds(*r, n, sizeof(SQL_TIME_STRUCT)))
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: column %d inconsistency. (Client provided %ld, Server has %ld)",
                                 column, t, held);
    return unpack_times(stmt, r->data_buffer, static_cast<std::int32_t>(n), parts, parts_length) == 0 ? SQL_SUCCESS
                                                                                                     : SQL_ERROR;
}

// The only column call where the bytes needed depend on the content: each row's type decides how
// many value bytes it has, so the check has two stages.
SQLRETURN s_synch_bound_colin_interval(std::uint32_t handle, SQLSMALLINT column, std::int32_t values_length,
                                       const SQLINTEGER *values, std::int32_t pairs_length, const SQLSMALLINT *pairs,
                                       std::int32_t octets_length, const SQLULEN *octets,
                                       std::int32_t indicators_length, const SQLLEN *indicators)
{
    static constexpr char NAME[] = "synch_bound_colin_interval";
    static constexpr char TEXT[] = "General error: Column %d inconsistency. (Client provided %ld/%ld, Server has %ld)";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, KIVS_NATIVE_NO_BOUND_BUFFERS,
                                           SMALL_COLUMN, octets_length, octets,
                                           indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    const SQLULEN n = kivs_rows(kivs_rowset_rows(stmt));
    // v is a row count only if each row has the full size. Year-month rows are shorter, so v can
    // be below n although all values are there; that is why it has an upper limit below but no
    // lower one.
    const long v = values_length / WIRE_INTERVAL_VALUES_MAX, p = pairs_length / WIRE_INTERVAL_TYPE_SIGN;
    const auto held = static_cast<long>(r->rows_sized_for);
    // p must reach n and pairs must not be null before interval_value_bytes runs, because it reads
    // n pairs without a check of its own.
    if (v > held || p > held || p < static_cast<long>(n) || !pairs ||
        !kivs_record_holds(*r, n, sizeof(SQL_INTERVAL_STRUCT)))
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH, TEXT, column, v, p, held);
    // The values must carry what the rows' types need.
    const std::int64_t need = interval_value_bytes(pairs, n);
    // Only the first n pairs are examined, so a bad type in a row after the rowset does no harm.
    if (need < 0)
        return kivs_post_general(stmt, KIVS_NATIVE_BAD_INTERVAL_TYPE, "General error: Invalid interval type");
    // This is the lower limit that v could not give: the exact bytes for the types that came. A
    // longer array is accepted.
    if (values_length < need)
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH, TEXT, column, v, p, held);
    return unpack_intervals(stmt, r->data_buffer, static_cast<std::int32_t>(n), pairs, pairs_length, values,
                            values_length) == 0
               ? SQL_SUCCESS
               : SQL_ERROR;
}

// Three arrays, of years, other parts and fractions, are joined into one structure per row, so one
// short array is enough to refuse the call.
SQLRETURN s_synch_bound_colin_timestamp(std::uint32_t handle, SQLSMALLINT column, std::int32_t years_length,
                                        const SQLSMALLINT *years, std::int32_t groups_length,
                                        const SQLSMALLINT *groups, std::int32_t fractions_length,
                                        const SQLINTEGER *fractions, std::int32_t octets_length,
                                        const SQLULEN *octets, std::int32_t indicators_length,
                                        const SQLLEN *indicators)
{
    static constexpr char NAME[] = "synch_bound_colin_timestamp";
    static constexpr char TEXT[] =
        "General error: Column %d inconsistency. (Client provided %ld/%ld/%ld, Server has %ld)";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column_in(stmt, column, KIVS_NATIVE_NO_BOUND_BUFFERS, CAPITAL_COLUMN, octets_length,
                                           octets, indicators_length, indicators);
    if (!r)
        return SQL_ERROR;
    const SQLULEN n = kivs_rows(kivs_rowset_rows(stmt));
    // The counts are listed in the order the error text prints them, parts, years, fractions,
    // while the arguments come with the years first.
    const long g = groups_length / WIRE_TS_PARTS, y = years_length / WIRE_TS_YEARS,
               f = fractions_length / WIRE_TS_FRACTIONS;
    const auto held = static_cast<long>(r->rows_sized_for);
    // One test for all three counts: enough for each row that will be unpacked, and no more than
    // the record was sized for.
    const auto within = [&](long c) { return c >= static_cast<long>(n) && c <= held; };
    if (!within(g) || !within(y) || !within(f) || !kivs_record_holds(*r, n, sizeof(SQL_TIMESTAMP_STRUCT)))
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH, TEXT, column, g, y, f, held);
    return unpack_timestamps(stmt, r->data_buffer, static_cast<std::int32_t>(n), years, years_length, groups,
                             groups_length, fractions, fractions_length) == 0
               ? SQL_SUCCESS
               : SQL_ERROR;
}

// ---- output parameters ------------------------------------------------------------

namespace {

// The parameter's record when it is bound (param_bound); null after its
// posted refusal.
server_desc_record *param_bound(SQLSMALLINT parameter, server_stmt *stmt, server_desc *apd, const char *name)
{
    // Numbers below 1 are not looked up at all and are reported as not bound.
    server_desc_record *r = parameter > 0 ? kivs_bound_record(apd, parameter) : nullptr;
    if (!r) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Parameter %u not bound)\n", name, static_cast<unsigned>(parameter));
        kivs_post_general(stmt, KIVS_NATIVE_PARAMETER_NOT_BOUND, "General error: Parameter %d not bound", parameter);
        return nullptr;
    }
    // One buffer of the three is enough here, so the callers must still check the data buffer
    // before they read from it.
    if (!r->data_buffer && !r->octet_length_array && !r->indicator_array) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Parameter %u - no bound data, StrLen_or_IndPtr)\n", name,
                      static_cast<unsigned>(parameter));
        kivs_post_general(stmt, KIVS_NATIVE_NO_BOUND_BUFFERS,
                          "General error: Parameter %d has no bound data/length/indicators", parameter);
        return nullptr;
    }
    return r;
}

// Called before the handle is looked up, so a call with an invalid handle leaves its entry line
// too.
void entry(const char *name, std::uint32_t handle, SQLSMALLINT parameter)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY))
        log_msg("%s(%u,%d)\n", name, handle, parameter);
}

// Joins the exit line and the return value, so that the fetch calls end with it on their good path
// only.
SQLRETURN success(const char *name)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("-%s()=SQL_SUCCESS\n", name);
    return SQL_SUCCESS;
}

// Groups the client's two length arrays with their sizes, so that every fetch call treats them
// alike. The pointers belong to the caller.
struct length_outputs {
    // Both sizes work in two directions: the client's room on entry, and what is sent back on
    // return.
    std::int32_t *octets_length;
    SQLULEN *octets;
    std::int32_t *indicators_length;
    SQLLEN *indicators;
    // It is const because only the values pointed to change. Both pointers must be valid. The
    // callers use it on a refusal, so that no lengths go back without their data.
    void clear() const { *octets_length = *indicators_length = 0; }
};

// The called function takes each array before its size, the reverse of the struct's order. When it
// fails, the callers empty just their own value lengths and pass its code on.
SQLRETURN copy_out_lengths_p(server_stmt *stmt, const server_desc_record &r, SQLSMALLINT parameter, SQLULEN size,
                             const length_outputs &out, const char *name)
{
    return kivs_copy_out_lengths(stmt, r, "Parameter", parameter, size, out.octets, out.octets_length,
                                 out.indicators, out.indicators_length, name);
}

// The integer and number variants: the client's room must be the array size's values.
template <typename T>
SQLRETURN fetch_param_values(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *room, T *values,
                             std::int32_t element, const length_outputs &out, const char *name)
{
    entry(name, handle, parameter);
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, name);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *apd = kivs_desc(stmt->apd);
    server_desc_record *r = param_bound(parameter, stmt, apd, name);
    // Saved and then set to 0, so each refusal below returns no values; only the last step puts
    // the room back.
    const std::int32_t given = *room;
    *room = 0;
    if (!r) {
        out.clear();
        return SQL_ERROR;
    }
    // Used as it stands, so it can be 0. The later steps test n before they touch the data.
    const SQLULEN n = apd->array_size;
    // The element is 4, 2 or 8 where the room is in bytes, and 1 where the client already counts
    // values: 40 bytes of integers imply 10 rows. A negative room becomes a huge number and fails
    // the comparison.
    const auto implied = static_cast<SQLULEN>(given / element);
    // The match must be exact. A client with room for more rows than the array size is refused, as
    // the two sides then disagree about the rows.
    if (implied != n) {
        out.clear();
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Inconsistent array sizes %d and %d)\n", name, static_cast<int>(implied),
                      static_cast<int>(n));
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: Implied ArraySize %u, expected %lu (%s)",
                                 static_cast<unsigned>(implied), static_cast<unsigned long>(n), name);
    }
    // The lengths go out first; a refusal after this point has to clear them again.
    SQLRETURN rc = copy_out_lengths_p(stmt, *r, parameter, n, out, name);
    if (rc != SQL_SUCCESS)
        return rc;
    // The array size may have been raised after the buffer was made, so the record is asked before
    // n rows are read from it.
    if (n && !kivs_record_holds(*r, n, sizeof(T))) {
        out.clear();
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: Parameter %d holds %lu rows, %lu asked (%s)", parameter,
                                 static_cast<unsigned long>(r->rows_sized_for), static_cast<unsigned long>(n), name);
    }
    if (n && values)
        std::memcpy(values, r->data_buffer, static_cast<std::size_t>(n) * sizeof(T));
    *room = given;
    return success(name);
}

// The need is 64 bits wide, as rows times row size may exceed the client's 32-bit room. Callers
// also use this text when the record is too small, and then give its allocated bytes as the first
// number.
SQLRETURN post_short_param_output(server_stmt *stmt, SQLSMALLINT parameter, std::int32_t given, std::int64_t need,
                                  const char *name)
{
    return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                             "General error: Parameter %d output of %d bytes, %ld needed (%s)", parameter,
                             static_cast<int>(given), static_cast<long>(need), name);
}

}  // namespace

// The room is in bytes, so the element size is 4. The template copies by the type of values, which
// must have that same size.
SQLRETURN s_fetch_bound_param_integer(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *values_length,
                                      SQLINTEGER *values, std::int32_t *octets_length, SQLULEN *octets,
                                      std::int32_t *indicators_length, SQLLEN *indicators)
{
    return fetch_param_values(handle, parameter, values_length, values, 4,
                              {octets_length, octets, indicators_length, indicators}, "fetch_bound_param_integer");
}

// Room in bytes with 2 per value: for an array size of 10 the client must offer 20.
SQLRETURN s_fetch_bound_param_smallint(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *values_length,
                                       SQLSMALLINT *values, std::int32_t *octets_length, SQLULEN *octets,
                                       std::int32_t *indicators_length, SQLLEN *indicators)
{
    return fetch_param_values(handle, parameter, values_length, values, 2,
                              {octets_length, octets, indicators_length, indicators}, "fetch_bound_param_smallint");
}

// Room in bytes with 8 per value: for an array size of 10 the client must offer 80.
SQLRETURN s_fetch_bound_param_bigint(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *values_length,
                                     std::int64_t *values, std::int32_t *octets_length, SQLULEN *octets,
                                     std::int32_t *indicators_length, SQLLEN *indicators)
{
    return fetch_param_values(handle, parameter, values_length, values, 8,
                              {octets_length, octets, indicators_length, indicators}, "fetch_bound_param_bigint");
}

// The client's room is a count of values, so an element size of 1 leaves it undivided: 10 means 10
// rows.
SQLRETURN s_fetch_bound_param_float(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *count, float *values,
                                    std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                                    SQLLEN *indicators)
{
    return fetch_param_values(handle, parameter, count, values, 1,
                              {octets_length, octets, indicators_length, indicators}, "fetch_bound_param_float");
}

// Room as a count of values, as for float.
SQLRETURN s_fetch_bound_param_double(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *count,
                                     double *values, std::int32_t *octets_length, SQLULEN *octets,
                                     std::int32_t *indicators_length, SQLLEN *indicators)
{
    return fetch_param_values(handle, parameter, count, values, 1,
                              {octets_length, octets, indicators_length, indicators}, "fetch_bound_param_double");
}

// The structures are packed into the wire form instead of being copied, so the numeric variant
// repeats the template's steps with its own sizes.
SQLRETURN s_fetch_bound_param_numeric(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *values_length,
                                      char *values, std::int32_t *octets_length, SQLULEN *octets,
                                      std::int32_t *indicators_length, SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_param_numeric";
    entry(NAME, handle, parameter);
    const length_outputs out{octets_length, octets, indicators_length, indicators};
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *apd = kivs_desc(stmt->apd);
    server_desc_record *r = param_bound(parameter, stmt, apd, NAME);
    // Not set to 0 at once as in the template, so each refusal below has to do it. On success the
    // length stays as the client gave it, which by then is known to match n rows.
    const std::int32_t given = *values_length;
    if (!r) {
        *values_length = 0;
        out.clear();
        return SQL_ERROR;
    }
    const SQLULEN n = apd->array_size;
    const auto implied = static_cast<SQLULEN>(given / WIRE_NUMERIC);
    // A null buffer is refused here, because the packer writes straight into it.
    if (implied != n || !values) {
        *values_length = 0;
        out.clear();
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: Implied ArraySize %u, expected %lu (%s)",
                                 static_cast<unsigned>(implied), static_cast<unsigned long>(n), NAME);
    }
    SQLRETURN rc = copy_out_lengths_p(stmt, *r, parameter, n, out, NAME);
    if (rc != SQL_SUCCESS) {
        *values_length = 0;
        return rc;
    }
    // The record must hold n whole structures before the packer reads them. The lengths have gone
    // out already, so they are cleared again.
    if (!kivs_record_holds(*r, n, sizeof(SQL_NUMERIC_STRUCT))) {
        *values_length = 0;
        out.clear();
        return post_short_param_output(stmt, parameter, static_cast<std::int32_t>(r->bytes_allocated),
                                       static_cast<std::int64_t>(n) * WIRE_NUMERIC, NAME);
    }
    // The packer takes the address of a pointer and of a size. Local copies serve for both, so the
    // rows land in the client's buffer while the size it reports stays here.
    void *into = values;
    std::int32_t size = 0;
    if (pack_numerics(stmt, r->data_buffer, static_cast<std::int32_t>(n), &into, &size, 0) != 0) {
        *values_length = 0;
        return SQL_ERROR;
    }
    return success(NAME);
}

// Dates, times and timestamps share this call and its three arrays; c_type, given by the client,
// decides which are used. The unnamed argument is ignored.
SQLRETURN s_fetch_bound_param_dt(std::uint32_t handle, SQLSMALLINT parameter, SQLSMALLINT c_type, SQLSMALLINT,
                                 std::int32_t *parts1_length, SQLSMALLINT *parts1, std::int32_t *parts2_length,
                                 SQLSMALLINT *parts2, std::int32_t *parts3_length, SQLINTEGER *parts3,
                                 std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                                 SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_param_dt";
    entry(NAME, handle, parameter);
    const length_outputs out{octets_length, octets, indicators_length, indicators};
    // Collected in arrays so that one loop can check and clear all three. The rooms are saved
    // separately, because the lengths are overwritten on the way.
    std::int32_t *lengths[3] = {parts1_length, parts2_length, parts3_length};
    const std::int32_t given[3] = {*parts1_length, *parts2_length, *parts3_length};
    const auto clear = [&] {
        for (std::int32_t *l : lengths)
            *l = 0;
    };
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *apd = kivs_desc(stmt->apd);
    server_desc_record *r = param_bound(parameter, stmt, apd, NAME);
    if (!r) {
        clear();
        out.clear();
        return SQL_ERROR;
    }
    const SQLULEN n = apd->array_size;
    // Lengths go out before c_type is examined, so a type refused below still leaves them with the
    // client.
    SQLRETURN rc = copy_out_lengths_p(stmt, *r, parameter, n, out, NAME);
    if (rc != SQL_SUCCESS) {
        clear();
        return rc;
    }
    // Per array: what n rows need (0: the array is not used), and the structure.
    std::int64_t need[3];
    std::size_t element;
    // Bytes per row. A date has its year in the first array and month and day in the second (2 +
    // 4). A time has three 16-bit parts in the second. A timestamp has the year, then five parts
    // of 2 bytes, then a 4-byte fraction.
    switch (c_type) {
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: need[0] = 2, need[1] = 4, need[2] = 0, element = sizeof(SQL_DATE_STRUCT); break;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: need[0] = 0, need[1] = 6, need[2] = 0, element = sizeof(SQL_TIME_STRUCT); break;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: need[0] = 2, need[1] = 10, need[2] = 4, element = sizeof(SQL_TIMESTAMP_STRUCT); break;
    default: clear(); return SQL_ERROR;
    }
    void *data[3] = {parts1, parts2, parts3};
    // Turns the row sizes into totals and checks them. For 3 dates the needs are 6, 12 and 0
    // bytes; larger rooms pass, and the third array comes back empty.
    for (int i = 0; i < 3; ++i) {
        need[i] *= static_cast<std::int64_t>(n);
        if (need[i] && (!data[i] || given[i] < need[i])) {
            clear();
            return post_short_param_output(stmt, parameter, given[i], need[i], NAME);
        }
        if (!need[i])
            *lengths[i] = 0;
    }
    // An array size of 0 ends here: its needs were all 0 in the loop, so no room was too small,
    // but there is no row to pack.
    if (!n || !kivs_record_holds(*r, n, element)) {
        clear();
        return post_short_param_output(stmt, parameter, static_cast<std::int32_t>(r->bytes_allocated),
                                       static_cast<std::int64_t>(n * element), NAME);
    }
    // The packers report their sizes here and not to the client. A used array's length therefore
    // keeps the room the client gave.
    std::int32_t s1 = 0, s2 = 0, s3 = 0;
    const auto count = static_cast<std::int32_t>(n);
    int packed;
    // The structure's size picks out timestamps. Dates and times are equally large, so need[0]
    // separates those two: it is 0 for a time, and above 0 for a date because n is at least 1 by
    // now. The timestamp packer takes the parts before the years, the date packer the years first.
    if (element == sizeof(SQL_TIMESTAMP_STRUCT))
        packed = pack_timestamps(stmt, r->data_buffer, count, &data[1], &s2, &data[0], &s1, &data[2], &s3, 0);
    else if (need[0])
        packed = pack_dates(stmt, r->data_buffer, count, &data[0], &s1, &data[1], &s2, 0);
    else
        packed = pack_times(stmt, r->data_buffer, count, &data[1], &s2, 0);
    if (packed != 0) {
        clear();
        return SQL_ERROR;
    }
    return success(NAME);
}

// Intervals go out as two arrays, (type, sign) pairs and values. The C type comes from the client
// and the unnamed argument is ignored.
SQLRETURN s_fetch_bound_param_dt_int(std::uint32_t handle, SQLSMALLINT parameter, SQLSMALLINT c_type, SQLSMALLINT,
                                     std::int32_t *pairs_length, SQLSMALLINT *pairs, std::int32_t *values_length,
                                     SQLINTEGER *values, std::int32_t *octets_length, SQLULEN *octets,
                                     std::int32_t *indicators_length, SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_param_dt_int";
    entry(NAME, handle, parameter);
    const length_outputs out{octets_length, octets, indicators_length, indicators};
    // Both rooms are saved first, as clear overwrites them before the error text is built.
    const std::int32_t pairs_room = *pairs_length, values_room = *values_length;
    const auto clear = [&] { *pairs_length = *values_length = 0; };
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *apd = kivs_desc(stmt->apd);
    server_desc_record *r = param_bound(parameter, stmt, apd, NAME);
    if (!r) {
        clear();
        out.clear();
        return SQL_ERROR;
    }
    const SQLULEN n = apd->array_size;
    SQLRETURN rc = copy_out_lengths_p(stmt, *r, parameter, n, out, NAME);
    if (rc != SQL_SUCCESS) {
        clear();
        return rc;
    }
    // Checked before the sizes, since the size of a row is derived from this type.
    if (!is_c_interval_type(c_type)) {
        clear();
        return SQL_ERROR;
    }
    const std::int64_t pairs_need = static_cast<std::int64_t>(n) * WIRE_INTERVAL_TYPE_SIGN;
    // All rows have the client's one type, so a single row size serves. 101 - 100 = 1 is
    // SQL_IS_YEAR, a year-month type, and 5 such rows need 5 * 8 = 40 bytes.
    const std::int64_t values_need =
        static_cast<std::int64_t>(n) * (year_month_code(c_type - 100) ? 8 : WIRE_INTERVAL_VALUES_MAX);
    if (!pairs || pairs_room < pairs_need || !values || values_room < values_need) {
        clear();
        // When both arrays are too small the pairs are the ones reported, each room with its own
        // need.
        return post_short_param_output(stmt, parameter, pairs_room < pairs_need ? pairs_room : values_room,
                                       pairs_room < pairs_need ? pairs_need : values_need, NAME);
    }
    // No rows is an error too. The record must hold n structures before the next step works on
    // them.
    if (!n || !kivs_record_holds(*r, n, sizeof(SQL_INTERVAL_STRUCT))) {
        clear();
        return post_short_param_output(stmt, parameter, static_cast<std::int32_t>(r->bytes_allocated),
                                       static_cast<std::int64_t>(n * sizeof(SQL_INTERVAL_STRUCT)), NAME);
    }
    // Works on the record itself and is given n rows, so it has to come after the size check and
    // before pack_intervals reads those rows.
    kivs_settle_interval_rows(*r, c_type, n);
    void *v = values, *p = pairs;
    std::int32_t vs = 0, ps = 0;
    // The packer takes the values before the pairs, the reverse of this function's own arguments
    // and of unpack_intervals. The reported sizes stay in the locals.
    const int packed = pack_intervals(stmt, r->data_buffer, static_cast<std::int32_t>(n), &v, &vs, &p, &ps, 0);
    if (packed != 0) {
        clear();
        // A bad type in a row is the one failure given its text here; other results are returned
        // as a plain SQL_ERROR.
        if (packed == WIRE_BAD_INTERVAL_TYPE)
            return kivs_post_general(stmt, KIVS_NATIVE_BAD_INTERVAL_TYPE, "General error: Invalid interval type");
        return SQL_ERROR;
    }
    return success(NAME);
}

// For data that goes out as plain bytes. The client's room need not match the array size: as many
// bytes are sent as the room, the value and the buffer allow, and the length returned says how
// many.
SQLRETURN s_fetch_bound_param(std::uint32_t handle, SQLSMALLINT parameter, std::int32_t *values_length, char *values,
                              std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                              SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_param";
    entry(NAME, handle, parameter);
    const length_outputs out{octets_length, octets, indicators_length, indicators};
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *apd = kivs_desc(stmt->apd);
    server_desc_record *r = param_bound(parameter, stmt, apd, NAME);
    if (!r) {
        *values_length = 0;
        out.clear();
        return SQL_ERROR;
    }
    const SQLULEN n = apd->array_size;
    SQLRETURN rc = copy_out_lengths_p(stmt, *r, parameter, n, out, NAME);
    if (rc != SQL_SUCCESS) {
        *values_length = 0;
        return rc;
    }
    // Without a target buffer the room counts as 0, so just the lengths are returned.
    std::int64_t bytes = values ? *values_length : 0;
    // Only a single row can be cut to its value, since with more rows the later ones lie behind
    // the first. With a room of 256, a length of 5 and a terminator of 1 byte, 6 bytes go out. A
    // length of 0, or one that reaches the room, leaves the room as it is. The indicators were
    // filled by the copy above.
    if (n < 2 && indicators && *indicators_length > 0) {
        const SQLLEN v = indicators[0];
        // A null value has no bytes to send; the indicator alone tells the client.
        if (v == SQL_NULL_DATA)
            bytes = 0;
        else if (v >= 1 && v < bytes)
            bytes = std::min<std::int64_t>(bytes, v + static_cast<SQLLEN>(kivs_terminator_bytes(r->type)));
    }
    // Applies the two remaining limits: a negative room becomes 0, and a room above the record's
    // bytes is cut to them, so 256 against 100 allocated gives 100. Without a data buffer the
    // result is 0.
    bytes = std::clamp<std::int64_t>(bytes, 0, r->data_buffer ? static_cast<std::int64_t>(r->bytes_allocated) : 0);
    // With 0 bytes either pointer may be null, and memcpy must not be called with one.
    if (bytes > 0)
        std::memcpy(values, r->data_buffer, static_cast<std::size_t>(bytes));
    *values_length = static_cast<std::int32_t>(bytes);
    return success(NAME);
}
