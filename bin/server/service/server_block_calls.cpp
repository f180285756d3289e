// Bound columns of a fetched rowset back to the client, and the small
// arrays around a fetch: s_fetch_bound_colswv (every bound column in one
// call), the per-column calls s_fetch_bound_col, _smallint, _integer,
// _numeric, _float, _double, _dt and _dt_int, s_fetch_row_status,
// s_synch_row_operations_array and s_fetch_rows_processed.
//
// The driver wrote the rowset into the server's own bound buffers; these
// calls only read them (and, for the interval rows of the one-call form,
// settle what the driver leaves unset). None clears the statement's
// diagnostics: the client asks for those of the fetch after the transfer.
// Whatever the client's items or blocks say, no copy reads past a record's
// rows or bytes, nor writes past what the client gave.
#include <algorithm>
#include <cstring>

#include "odbc_types.h"
#include "rpc_server_calls.h"
#include "service/server_bound_rows.h"
#include "service/server_handler_frame.h"
#include "service/server_stmt_calls.h"
#include "wire_arrays.h"

namespace {

// Passed into the log lines and diagnostics of the one-call form, so a message that the per-column
// calls also post in much the same words shows which call it came from.
constexpr char COLSWV[] = "fetch_bound_colswv";

// The C type a column's values travel as: SQL_C_DEFAULT is the column's
// default C type, and a default of SQL_C_NUMERIC travels as text. -1 when
// the column has no IRD record to tell.
SQLSMALLINT effective_type(const server_stmt *stmt, long column, SQLSMALLINT type)
{
    // An explicit type is taken as it stands, SQL_C_NUMERIC included, so a column bound as numeric
    // goes through pack_numerics. Only a numeric type reached through SQL_C_DEFAULT is turned into
    // SQL_C_CHAR below.
    if (type != SQL_C_DEFAULT)
        return type;
    const server_desc *ird = kivs_desc(stmt->ird);
    // The IRD's records are indexed by column number, so the bound has to be checked before the
    // lookup. The caller passes the -1 on to get_type_len like any other type code.
    if (!ird || column >= ird->records_allocated || !ird->records)
        return -1;
    const SQLSMALLINT c = ird->records[column].c_type;
    return c == SQL_C_NUMERIC ? SQL_C_CHAR : c;
}

// ---- the shapes of the data items -------------------------------------------

enum class packing { raw, dates, times, timestamps, numerics, guids, intervals };

// Describes the data items of one column. Only the first `items` entries of kind and row_bytes
// count, and entry i of both belongs to the i-th data item. Raw shapes leave element at 0, because
// send_raw works out its size from the record and not from here.
struct data_shape {
    packing how;
    int items;
    std::int32_t kind[3];
    std::int32_t row_bytes[3];
    std::size_t element;  // bytes of one row in the server's buffer (packed forms)
};

// Makes the unsigned-to-signed conversion explicit, so the RPC_ARG_ constants can stand in the
// braced data_shape initialisers, where an implicit narrowing conversion may be refused.
constexpr std::int32_t k(std::uint32_t kind)
{
    return static_cast<std::int32_t>(kind);
}

// Separates the interval types whose values are two integers (year, month) from those with five
// (day to fraction). Both the one-call form and s_fetch_bound_col_dt_int size their value output
// by it.
bool year_month(SQLSMALLINT c_type)
{
    return c_type == SQL_C_INTERVAL_YEAR || c_type == SQL_C_INTERVAL_MONTH || c_type == SQL_C_INTERVAL_YEAR_TO_MONTH;
}

// The data items of a column of that C type for `rows` rows, in the order
// they come.
data_shape shape_of(SQLSMALLINT c_type, SQLULEN rows)
{
    // A column of 0 or 1 rows sends its integers as a plain scalar kind and not as an array. With
    // SQL_C_LONG, 1 row expects RPC_ARG_INT32 and 2 rows expect RPC_ARG_INT32_ARRAY. The floating
    // types and the packed forms use their array or block kind whatever the row count.
    const bool one = rows < 2;
    switch (c_type) {
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
        return {packing::dates, 2, {k(RPC_ARG_INT16_ARRAY), k(RPC_ARG_INT16_ARRAY)},
                {WIRE_DATE_YEARS, WIRE_DATE_MONTH_DAY}, sizeof(SQL_DATE_STRUCT)};
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
        return {packing::times, 1, {k(RPC_ARG_INT16_ARRAY)}, {WIRE_TIME_PARTS}, sizeof(SQL_TIME_STRUCT)};
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return {packing::timestamps, 3,
                {k(RPC_ARG_INT16_ARRAY), k(RPC_ARG_INT16_ARRAY), k(RPC_ARG_INT32_ARRAY)},
                {WIRE_TS_YEARS, WIRE_TS_PARTS, WIRE_TS_FRACTIONS}, sizeof(SQL_TIMESTAMP_STRUCT)};
    case SQL_C_NUMERIC:
        return {packing::numerics, 1, {k(RPC_ARG_BLOCK)}, {WIRE_NUMERIC}, sizeof(SQL_NUMERIC_STRUCT)};
    case SQL_C_GUID:
        return {packing::guids, 3, {k(RPC_ARG_INT32_ARRAY), k(RPC_ARG_INT16_ARRAY), k(RPC_ARG_BLOCK)},
                {WIRE_GUID_DATA1, WIRE_GUID_DATA23, WIRE_GUID_DATA4}, sizeof(SQLGUID)};
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return {packing::raw, 1, {k(one ? RPC_ARG_INT16 : RPC_ARG_INT16_ARRAY)}, {2}, 0};
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
        return {packing::raw, 1, {k(one ? RPC_ARG_INT32 : RPC_ARG_INT32_ARRAY)}, {4}, 0};
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return {packing::raw, 1, {k(one ? RPC_ARG_INT64 : RPC_ARG_INT64_ARRAY)}, {8}, 0};
    case SQL_C_FLOAT: return {packing::raw, 1, {k(RPC_ARG_FLOAT_ARRAY)}, {4}, 0};
    case SQL_C_DOUBLE: return {packing::raw, 1, {k(RPC_ARG_DOUBLE_ARRAY)}, {8}, 0};
    default:
        // Two 4-byte integers per row make the 8 bytes of a year-month interval; the other
        // intervals need room for the longest value list.
        if (is_c_interval_type(c_type))
            return {packing::intervals, 2, {k(RPC_ARG_INT16_ARRAY), k(RPC_ARG_INT32_ARRAY)},
                    {WIRE_INTERVAL_TYPE_SIGN, year_month(c_type) ? 8 : WIRE_INTERVAL_VALUES_MAX},
                    sizeof(SQL_INTERVAL_STRUCT)};
        // Text, binary and every type code not listed above travel as one opaque block.
        return {packing::raw, 1, {k(RPC_ARG_BLOCK)}, {0}, 0};
    }
}

// ---- the one-call form ------------------------------------------------------

struct item_walk {
    // A cursor over the client's item list. The items carry no column number, so position alone
    // ties an item to its column: whoever reads a column must take exactly the items the client
    // laid out for it, or all later columns shift.
    RpcWvItem *items;
    std::int32_t count;
    std::int32_t next = 0;
    // Null once the list is used up, and it stays null on further calls, so callers may take
    // several items first and test them together afterwards.
    RpcWvItem *take() { return next < count ? &items[next++] : nullptr; }
};

// Posted when the list ends in the middle of a column. The count shown is the whole number of
// items the client sent, not the number left.
SQLRETURN post_ran_out(server_stmt *stmt, long column, std::int32_t count)
{
    return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                             "General error: Column %ld needs more than the %d items sent (%s)", column,
                             static_cast<int>(count), COLSWV);
}

SQLRETURN post_bad_item(server_stmt *stmt, long column, const RpcWvItem &item, std::int32_t kind, std::int64_t bytes)
{
    return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                             "General error: Column %ld item of type %d and %d bytes, expected type %d and %ld bytes "
                             "(%s)",
                             column, static_cast<int>(item.type), static_cast<int>(item.length),
                             static_cast<int>(kind), static_cast<long>(bytes), COLSWV);
}

// The length and indicator items of record r.
SQLRETURN send_lengths(server_stmt *stmt, const server_desc_record &r, long column, SQLULEN n, item_walk &walk)
{
    // A record without length arrays still uses up one item. Leaving it untaken would make the
    // column's data land in the wrong item, so it is taken and marked empty.
    if (!r.octet_length_array && !r.indicator_array) {
        RpcWvItem *none = walk.take();
        if (!none)
            return post_ran_out(stmt, column, walk.count);
        none->length = 0;
        return SQL_SUCCESS;
    }
    // Two items are expected only when the indicators have an array of their own. If the indicator
    // pointer is null or equals the octet length pointer, one item carries everything. An
    // indicator array without an octet length array still counts as apart and takes two items.
    const bool apart = r.indicator_array && r.indicator_array != r.octet_length_array;
    RpcWvItem *octets = walk.take();
    RpcWvItem *indicators = apart ? walk.take() : nullptr;
    if (!octets || (apart && !indicators))
        return post_ran_out(stmt, column, walk.count);
    // An item the client left out is passed over; one that was given must be of a length kind
    // before its pointer is handed on as an array of lengths.
    for (RpcWvItem *item : {octets, indicators})
        if (item && kivs_item_given(*item) && !kivs_is_length_item(*item))
            return post_bad_item(stmt, column, *item, k(RPC_ARG_SQLLEN_ARRAY), kivs_length_bytes(n));
    // Works on a copy of the record, so the binding itself is left alone. Clearing the indicator
    // pointer in the copy loses nothing: here it is either null already or the same array the
    // octets item delivers.
    server_desc_record shown = r;
    if (!apart)
        shown.indicator_array = nullptr;
    return kivs_copy_out_lengths(stmt, shown, "Column", column, n, octets->data, &octets->length,
                                 indicators ? indicators->data : nullptr, indicators ? &indicators->length : nullptr,
                                 COLSWV);
}

// The bytes of a single-row text or binary value, from the row's lengths.
std::int64_t single_row_bytes(const server_desc_record &r, long column, SQLSMALLINT type)
{
    // For a bound column this is the size of the row's buffer, while the array below holds the
    // length the driver reported for the row. The results here are not yet limited to the client's
    // room; the clamp in send_raw does that and also turns a negative length into 0.
    const SQLLEN octet = r.octet_length;
    const auto *octets = static_cast<const SQLLEN *>(r.octet_length_array);
    // Column 0 is the bookmark column. A reported length of 0 there is replaced by 4 bytes, so a
    // bookmark is still sent; a length of 0 in any other column means no bytes.
    const auto binary_length = [&] {
        const SQLLEN first = octets ? octets[0] : octet;
        return first == 0 && column == 0 ? SQLLEN{4} : first;
    };
    // Without an indicator array only binary data can rely on a reported length. Text is sent at
    // the full buffer size, since its terminator marks the end for the reader.
    if (!r.indicator_array)
        return type == SQL_C_BINARY && octets ? binary_length() : octet;
    const SQLLEN v = *static_cast<const SQLLEN *>(r.indicator_array);
    // The search for a terminator must stay inside both the declared size and the memory really
    // allocated. A zero or negative octet length gives no room at all, which also keeps the cast
    // to an unsigned size from producing a huge number.
    const std::size_t room = octet > 0 ? std::min(static_cast<std::size_t>(octet), r.bytes_allocated) : 0;
    const auto term = static_cast<std::int64_t>(kivs_terminator_bytes(type));
    // The text is measured and its terminator sent along. With 3 bytes of text and a 1-byte
    // terminator, 4 bytes go; text that fills a 10-byte buffer gives 10 + 1, cut back to 10.
    if (v == SQL_NTS)
        return std::min<std::int64_t>(static_cast<std::int64_t>(kivs_text_bytes(r.data_buffer, room, type)) + term,
                                      octet);
    // Neither a null value nor an unknown total tells how many bytes are valid, so no data is
    // sent; the client learns the reason from the indicator, which has already been copied out by
    // send_lengths.
    if (v == SQL_NULL_DATA || v == SQL_NO_TOTAL) {
        KIVS_LOG_BITS(KIVLOG_DETAIL, v == SQL_NULL_DATA ? "\tSQL_NULL_DATA\n" : "\tSQL_NO_TOTAL\n");
        return 0;
    }
    // A reported length at or above the buffer size means the value filled or overflowed it. For a
    // value of 25 bytes in a 10-byte buffer the driver reports 25, but only 10 bytes are there to
    // send.
    if (v < 0 || v >= octet)
        return octet;
    // Binary data has no terminator to add, and its size is taken from the octet length array
    // where there is one, not from the indicator.
    if (type == SQL_C_BINARY)
        return binary_length();
    // The terminator can push the sum past the buffer: v = 3 with a 1-byte terminator gives 4, but
    // v = 9 with a 2-byte one gives 11 and is cut to a 10-byte buffer.
    return std::min<std::int64_t>(v + term, octet);
}

// The bytes of data buffer copied raw into the item.
SQLRETURN send_raw(server_stmt *stmt, const server_desc_record &r, long column, SQLSMALLINT type, SQLLEN element,
                   SQLULEN n, RpcWvItem &item)
{
    const data_shape shape = shape_of(type, n);
    // Only the kind can be wrong here, so the item's own length is passed as the expected one. A
    // size that does not match is no error for raw data: the copy is shortened below.
    if (item.type != shape.kind[0])
        return post_bad_item(stmt, column, item, shape.kind[0], item.length);
    std::int64_t bytes;
    // An element of 0 means get_type_len found no fixed size. For a single row the lengths of that
    // row then decide; for a rowset the whole buffer area is sent, because each row sits at its
    // own offset and cannot be shortened.
    if (element == 0 && n <= 1) {
        bytes = single_row_bytes(r, column, type);
    } else {
        bytes = item.length;
        // Limits the copy to the rows the buffer was sized for. With 4 bytes per row, 10 rows and
        // a client item of 100 bytes, 40 bytes are sent. A negative answer sets no limit here, and
        // the clamp below still applies.
        const SQLLEN held = get_type_len(type, r.octet_length, TYPE_LEN_GIVEN);
        if (held >= 0)
            bytes = std::min<std::int64_t>(bytes, static_cast<std::int64_t>(held) *
                                                      static_cast<std::int64_t>(r.rows_sized_for));
    }
    KIVS_LOG_BITS(KIVLOG_DETAIL, "\tinitial data length = %ld\n", static_cast<long>(bytes));
    // The last limit before the copy, whatever the steps above came to: never below 0, never more
    // than the item can take or the record has allocated.
    bytes = std::clamp<std::int64_t>(bytes, 0, std::min<std::int64_t>(item.length, r.bytes_allocated));
    KIVS_LOG_BITS(KIVLOG_DETAIL, "\tfinal data length = %ld\n", static_cast<long>(bytes));
    if (bytes > 0)
        std::memcpy(item.data, r.data_buffer, static_cast<std::size_t>(bytes));
    // The length comes in as the client's room and goes out as the number of bytes delivered.
    item.length = static_cast<std::int32_t>(bytes);
    return SQL_SUCCESS;
}

// The structured values of n rows packed into their items, each checked first.
SQLRETURN send_packed(server_stmt *stmt, server_desc_record &r, long column, SQLSMALLINT type, SQLULEN n,
                      RpcWvItem *first, item_walk &walk)
{
    const data_shape shape = shape_of(type, n);
    const SQLULEN rows = kivs_rows(n);
    // send_column has already taken the first data item to find out whether the client wants data
    // at all, so only the second and third are taken here.
    RpcWvItem *items[3] = {first, nullptr, nullptr};
    for (int i = 1; i < shape.items; ++i)
        if (!(items[i] = walk.take()))
            return post_ran_out(stmt, column, walk.count);
    // All items are checked before the first value is written, so a refusal leaves none of them
    // half filled. An item may be larger than needed but not smaller: 3 rows at 4 bytes each need
    // at least 12 bytes.
    for (int i = 0; i < shape.items; ++i) {
        const std::int64_t need = static_cast<std::int64_t>(rows) * shape.row_bytes[i];
        if (items[i]->type != shape.kind[i] || !items[i]->data || items[i]->length < need)
            return post_bad_item(stmt, column, *items[i], shape.kind[i], need);
    }
    // The items' sizes say nothing about the server's side. The packers read `rows` whole
    // structures from data_buffer, so the record must hold that many of this element size.
    if (!kivs_record_holds(r, rows, shape.element))
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: Column %ld holds %lu rows, %lu asked (%s)", column,
                                 static_cast<unsigned long>(r.rows_sized_for), static_cast<unsigned long>(rows),
                                 COLSWV);
    // Preset to the client's own buffers, so the packers fill these in place. Entries beyond the
    // shape's item count stay null and are not passed to a packer.
    void *a = items[0]->data, *b = items[1] ? items[1]->data : nullptr, *c = items[2] ? items[2]->data : nullptr;
    std::int32_t sa = 0, sb = 0, sc = 0;
    const auto count = static_cast<std::int32_t>(rows);
    int rc = 0;
    switch (shape.how) {
    case packing::dates: rc = pack_dates(stmt, r.data_buffer, count, &a, &sa, &b, &sb, 0); break;
    case packing::times: rc = pack_times(stmt, r.data_buffer, count, &a, &sa, 0); break;
    // This packer and pack_intervals take the outputs in another order than the items arrive: here
    // the second item (the parts) comes before the first (the years). Swapping the pointers would
    // put one group of fields into the other's buffer without any compile error, as they are all
    // void pointers.
    case packing::timestamps: rc = pack_timestamps(stmt, r.data_buffer, count, &b, &sb, &a, &sa, &c, &sc, 0); break;
    case packing::numerics: rc = pack_numerics(stmt, r.data_buffer, count, &a, &sa, 0); break;
    case packing::guids: rc = pack_guids(stmt, r.data_buffer, count, &a, &sa, &b, &sb, &c, &sc, 0); break;
    case packing::intervals:
        // Has to run before the packing, which reads each row's interval fields. It changes the
        // record's buffer, which is why the record is not const on this path.
        kivs_settle_interval_rows(r, type, rows);
        rc = pack_intervals(stmt, r.data_buffer, count, &b, &sb, &a, &sa, 0);
        break;
    case packing::raw: break;
    }
    // Only this result gets a diagnostic here; any other non-zero result of a packer comes back as
    // a bare SQL_ERROR.
    if (rc == WIRE_BAD_INTERVAL_TYPE)
        return kivs_post_general(stmt, KIVS_NATIVE_BAD_INTERVAL_TYPE, "General error: Invalid interval type");
    return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
}

// Every item of record r: lengths, then data.
SQLRETURN send_column(server_stmt *stmt, server_desc_record &r, long column, SQLULEN n, item_walk &walk)
{
    const SQLSMALLINT type = effective_type(stmt, column, r.type);
    // The lengths go first because their items come first. They are delivered even when the client
    // asks for no data or nothing is bound for it.
    SQLRETURN rc = send_lengths(stmt, r, column, n, walk);
    if (rc != SQL_SUCCESS)
        return rc;
    RpcWvItem *data = walk.take();
    if (!data)
        return post_ran_out(stmt, column, walk.count);
    // When the client gave no room or the column has no data buffer, this single item is marked
    // empty and the column ends here. That holds for the multi-part types too, whose second and
    // third items are then not taken.
    if (!kivs_item_given(*data) || !r.data_buffer) {
        data->length = 0;
        return SQL_SUCCESS;
    }
    // Asked with the effective type, not the bound one, since SQL_C_DEFAULT has no size of its
    // own. A negative answer stops the column before a copy is sized from it.
    const SQLLEN element = get_type_len(type, r.octet_length, 0);
    if (element < 0) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (get_type_len returned negative value for type %d)\n", COLSWV, type);
        return kivs_post_general(stmt, KIVS_NATIVE_INVALID_RECORD,
                                 "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)", type,
                                 static_cast<long>(r.octet_length), COLSWV);
    }
    if (shape_of(type, n).how == packing::raw)
        return send_raw(stmt, r, column, type, element, n, *data);
    return send_packed(stmt, r, column, type, n, data, walk);
}

}  // namespace

// Each column in turn takes its items from the shared cursor: one or two for lengths, then one to
// three for data. A timestamp column with a separate indicator array takes five: octet lengths,
// indicators, years, parts, fractions. An error ends the call at that column, with the columns
// before it already filled in.
SQLRETURN s_fetch_bound_colswv(std::uint32_t handle, std::int32_t count, RpcWvItem *items)
{
    KIVS_LOG_ENTRY("%s(%u,%d)\n", COLSWV, handle, static_cast<int>(count));
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, COLSWV);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *ard = kivs_desc(stmt->ard);
    const SQLULEN n = kivs_rowset_rows(stmt);
    // Nothing to fill in is a success, not an error.
    if (ard->count < 0 || count <= 0 || !items) {
        KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", COLSWV);
        return SQL_SUCCESS;
    }
    item_walk walk{items, count};
    // Starts at 0 so that a bound bookmark column is included. Running out of items between two
    // columns ends the loop quietly with success; running out inside a column is an error posted
    // by send_column.
    for (long column = 0; column <= ard->count && walk.next < walk.count; ++column) {
        server_desc_record *r = kivs_bound_record(ard, column);
        if (!r)
            break;
        KIVS_LOG_BITS(KIVLOG_DETAIL, "\tProcessing bound column (descriptor record %ld)\n", column);
        const SQLRETURN rc = send_column(stmt, *r, column, n, walk);
        if (rc != SQL_SUCCESS) {
            KIVS_LOG_EXIT("-%s()=%d\n", COLSWV, rc);
            return rc;
        }
    }
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", COLSWV);
    return SQL_SUCCESS;
}

// ---- one column at a time ------------------------------------------------------------

namespace {

// The column's record after the common checks, its length arrays copied
// out; null after a posted refusal.
server_desc_record *open_column(server_stmt *stmt, SQLSMALLINT column, std::int32_t *octets_length,
                                SQLULEN *octets, std::int32_t *indicators_length, SQLLEN *indicators,
                                const char *name)
{
    // Every per-column call goes through here first. On null a diagnostic may already be posted,
    // and the caller only has to clear its outputs and return SQL_ERROR.
    server_desc *ard = kivs_desc(stmt->ard);
    server_desc_record *r = kivs_bound_record(ard, column);
    if (!r) {
        kivs_post_general(stmt, KIVS_NATIVE_COLUMN_NOT_BOUND, "General error: Column %d not bound", column);
        return nullptr;
    }
    // A column bound for lengths only is accepted, so a returned record may have a null
    // data_buffer, and the callers must allow for that.
    if (!r->data_buffer && !r->octet_length_array && !r->indicator_array) {
        kivs_post_general(stmt, KIVS_NATIVE_NO_BOUND_BUFFERS,
                          "General error: Column %d has no bound data/length/indicators", column);
        return nullptr;
    }
    // Done before the callers look at the values, so the lengths and indicators are already in the
    // client's arrays when a later size check refuses the data.
    if (kivs_copy_out_lengths(stmt, *r, "Column", column, kivs_rowset_rows(stmt), octets, octets_length, indicators,
                              indicators_length, name) != SQL_SUCCESS)
        return nullptr;
    return r;
}

SQLRETURN post_rows_held(server_stmt *stmt, SQLSMALLINT column, SQLULEN rows, const server_desc_record &r,
                         const char *name)
{
    return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                             "General error: Column %d holds %lu rows, %lu asked (%s)", column,
                             static_cast<unsigned long>(r.rows_sized_for), static_cast<unsigned long>(rows), name);
}

// The integer variants: the block must hold exactly the array size's values.
template <typename T>
SQLRETURN fetch_integers(std::uint32_t handle, SQLSMALLINT column, std::int32_t *values_length, T *values,
                         std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                         SQLLEN *indicators, const char *name)
{
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, name);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column(stmt, column, octets_length, octets, indicators_length, indicators, name);
    if (!r)
        return SQL_ERROR;
    const SQLULEN n = kivs_rowset_rows(stmt);
    // The client gives its room in bytes, and the number of rows follows from it. For SMALLINT
    // values, 40 bytes imply 20 rows, which is refused when the array size is 10. A larger block
    // is refused as well as a smaller one.
    const auto implied = static_cast<SQLULEN>(*values_length) / sizeof(T);
    if (implied != n) {
        *values_length = 0;
        return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                                 "General error: Implied ArraySize %u, expected %lu (%s)",
                                 static_cast<unsigned>(implied), static_cast<unsigned long>(n), name);
    }
    // An array size of 0 skips the check and ends in a copy of zero bytes.
    if (n && !kivs_record_holds(*r, n, sizeof(T))) {
        *values_length = 0;
        return post_rows_held(stmt, column, n, *r, name);
    }
    std::memcpy(values, r->data_buffer, static_cast<std::size_t>(n) * sizeof(T));
    return SQL_SUCCESS;
}

// The REAL and DOUBLE variants: as many values as the client has cells for.
template <typename T>
SQLRETURN fetch_numbers(std::uint32_t handle, SQLSMALLINT column, std::int32_t *count, T *values,
                        std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                        SQLLEN *indicators, const char *name)
{
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, name);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column(stmt, column, octets_length, octets, indicators_length, indicators, name);
    if (!r)
        return SQL_ERROR;
    // Here the count is in values, not bytes as in fetch_integers, and need not match the array
    // size: the client gets as many values as it has cells for, if the record holds that many. A
    // negative count is treated as 0.
    const auto cells = static_cast<SQLULEN>(std::max<std::int32_t>(*count, 0));
    if (cells && !kivs_record_holds(*r, cells, sizeof(T))) {
        *count = 0;
        return post_rows_held(stmt, column, cells, *r, name);
    }
    std::memcpy(values, r->data_buffer, static_cast<std::size_t>(cells) * sizeof(T));
    return SQL_SUCCESS;
}

// An output array too small for what a variant writes.
SQLRETURN post_short_output(server_stmt *stmt, SQLSMALLINT column, std::int32_t given, std::int64_t need,
                            const char *name)
{
    return kivs_post_general(stmt, KIVS_NATIVE_SIZE_MISMATCH,
                             "General error: Column %d output of %d bytes, %ld needed (%s)", column,
                             static_cast<int>(given), static_cast<long>(need), name);
}

// Up to three output arrays of a date, time or interval call, each with its length in bytes: the
// client's room on the way in, the bytes used on the way out. Entry i of both arrays belongs
// together.
struct planar_outputs {
    std::int32_t *length[3];
    void *data[3];
    void clear()
    {
        for (std::int32_t *l : length)
            *l = 0;
    }
    // True when output i holds `bytes`; its length set to them.
    bool take(int i, std::int64_t bytes)
    {
        // An output the type does not use is accepted with a null pointer and any length, as with
        // the third array of a date column.
        if (bytes == 0) {
            *length[i] = 0;
            return true;
        }
        // On refusal the length is left untouched, so the caller can still report what the client
        // gave.
        if (!data[i] || *length[i] < bytes)
            return false;
        *length[i] = static_cast<std::int32_t>(bytes);
        return true;
    }
    std::int16_t *s16(int i) const { return static_cast<std::int16_t *>(data[i]); }
    std::int32_t *s32(int i) const { return static_cast<std::int32_t *>(data[i]); }
};

// Fields of row i at i, n + i, 2n + i ... of an output.
template <typename Out, typename... Fields>
void spread(Out *out, SQLULEN n, SQLULEN i, Fields... fields)
{
    // Writes one row's fields a whole column apart; the comma fold keeps them in argument order.
    // With n = 3 and row i = 1, month goes to out[1] and day to out[4]. The array must hold n
    // times as many values as there are fields.
    SQLULEN at = i;
    ((out[at] = static_cast<Out>(fields), at += n), ...);
}

}  // namespace

SQLRETURN s_fetch_bound_col(std::uint32_t handle, SQLSMALLINT column, std::int32_t *values_length, char *values,
                            std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                            SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_col";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, column);
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column(stmt, column, octets_length, octets, indicators_length, indicators, NAME);
    if (!r) {
        *values_length = 0;
        return SQL_ERROR;
    }
    // A column bound for lengths only, or a client that wants no data, succeeds with an empty
    // value block; the lengths were copied by open_column.
    if (!values || !r->data_buffer) {
        *values_length = 0;
        KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
        return SQL_SUCCESS;
    }
    const SQLULEN n = kivs_rowset_rows(stmt);
    // Uses the record's type as bound; unlike send_column, this call does not look up the IRD for
    // SQL_C_DEFAULT.
    const SQLLEN element = get_type_len(r->type, r->octet_length, 0);
    if (element < 0) {
        *values_length = 0;
        KIVS_LOG_EXIT("-%s()=SQL_ERROR Cannot determine length of datatype %d)\n", NAME, r->type);
        return kivs_post_general(stmt, KIVS_NATIVE_INVALID_RECORD,
                                 "General error: Cannot determine length of datatype %d, OctetLength=%ld (%s)",
                                 r->type, static_cast<long>(r->octet_length), NAME);
    }
    std::int64_t bytes = *values_length;
    if (element == 0 && n < 2) {
        // The octet length array is preferred and the indicators serve only in its absence,
        // whereas single_row_bytes looks at the indicators first.
        const auto *lengths = static_cast<const SQLLEN *>(r->octet_length_array ? r->octet_length_array
                                                                                : r->indicator_array);
        const SQLLEN v = lengths ? lengths[0] : 0;
        const SQLLEN octet = std::max<SQLLEN>(r->octet_length, 0);
        const auto room = std::min(static_cast<std::size_t>(octet), r->bytes_allocated);
        const auto term = static_cast<std::int64_t>(kivs_terminator_bytes(r->type));
        // The unsigned comparison catches negative lengths together with too large ones:
        // SQL_NULL_DATA becomes a huge number and the whole buffer is sent, where the one-call
        // form sends nothing. With a 10-byte buffer and a 1-byte terminator, v = 4 sends 5 bytes,
        // and v = 10 gives 11, cut to 10 below.
        if (v == SQL_NTS)
            bytes = static_cast<std::int64_t>(kivs_text_bytes(r->data_buffer, room, r->type)) + term;
        else if (!lengths || static_cast<SQLULEN>(v) > static_cast<SQLULEN>(octet))
            bytes = octet;
        else
            bytes = v + term;
        bytes = std::min<std::int64_t>(bytes, octet);
    } else {
        // For fixed-size types or several rows the client's room decides, limited to the rows the
        // buffer was sized for, as in send_raw.
        const SQLLEN held = get_type_len(r->type, r->octet_length, TYPE_LEN_GIVEN);
        if (held >= 0)
            bytes = std::min<std::int64_t>(bytes, static_cast<std::int64_t>(held) *
                                                      static_cast<std::int64_t>(r->rows_sized_for));
    }
    // Bounds the copy on both sides, by the client's room and by the record's allocation, before
    // the length is overwritten with the result.
    bytes = std::clamp<std::int64_t>(bytes, 0, std::min<std::int64_t>(*values_length, r->bytes_allocated));
    std::memcpy(values, r->data_buffer, static_cast<std::size_t>(bytes));
    *values_length = static_cast<std::int32_t>(bytes);
    KIVS_LOG_EXIT("-fetch_bound_col()=SQL_SUCCESS\n");
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_bound_col_smallint(std::uint32_t handle, SQLSMALLINT column, std::int32_t *values_length,
                                     SQLSMALLINT *values, std::int32_t *octets_length, SQLULEN *octets,
                                     std::int32_t *indicators_length, SQLLEN *indicators)
{
    return fetch_integers(handle, column, values_length, values, octets_length, octets, indicators_length,
                          indicators, "fetch_bound_col_smallint");
}

SQLRETURN s_fetch_bound_col_integer(std::uint32_t handle, SQLSMALLINT column, std::int32_t *values_length,
                                    SQLINTEGER *values, std::int32_t *octets_length, SQLULEN *octets,
                                    std::int32_t *indicators_length, SQLLEN *indicators)
{
    return fetch_integers(handle, column, values_length, values, octets_length, octets, indicators_length,
                          indicators, "fetch_bound_col_integer");
}

SQLRETURN s_fetch_bound_col_numeric(std::uint32_t handle, SQLSMALLINT column, std::int32_t *values_length,
                                    char *values, std::int32_t *octets_length, SQLULEN *octets,
                                    std::int32_t *indicators_length, SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_col_numeric";
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column(stmt, column, octets_length, octets, indicators_length, indicators, NAME);
    if (!r) {
        *values_length = 0;
        return SQL_ERROR;
    }
    // The client's room is saved before the length is cleared, so each refusal below returns an
    // empty output and the message can still name the size given.
    const std::int32_t room = *values_length;
    *values_length = 0;
    if (!values || room < WIRE_NUMERIC)
        return post_short_output(stmt, column, room, WIRE_NUMERIC, NAME);
    // This call delivers one value whatever the array size is, so a single held row is enough.
    if (!kivs_record_holds(*r, 1, sizeof(SQL_NUMERIC_STRUCT)))
        return post_rows_held(stmt, column, 1, *r, NAME);
    std::memcpy(values, r->data_buffer, WIRE_NUMERIC);
    *values_length = WIRE_NUMERIC;
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_bound_col_float(std::uint32_t handle, SQLSMALLINT column, std::int32_t *count, float *values,
                                  std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                                  SQLLEN *indicators)
{
    return fetch_numbers(handle, column, count, values, octets_length, octets, indicators_length, indicators,
                         "fetch_bound_col_float");
}

SQLRETURN s_fetch_bound_col_double(std::uint32_t handle, SQLSMALLINT column, std::int32_t *count, double *values,
                                   std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                                   SQLLEN *indicators)
{
    return fetch_numbers(handle, column, count, values, octets_length, octets, indicators_length, indicators,
                         "fetch_bound_col_double");
}

SQLRETURN s_fetch_bound_col_dt(std::uint32_t handle, SQLSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT,
                               std::int32_t *parts1_length, SQLSMALLINT *parts1, std::int32_t *parts2_length,
                               SQLSMALLINT *parts2, std::int32_t *parts3_length, SQLINTEGER *parts3,
                               std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                               SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_col_dt";
    planar_outputs out{{parts1_length, parts2_length, parts3_length}, {parts1, parts2, parts3}};
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column(stmt, column, octets_length, octets, indicators_length, indicators, NAME);
    if (!r) {
        out.clear();
        return SQL_ERROR;
    }
    const SQLULEN n = kivs_rowset_rows(stmt);
    // Computed in 64 bits, so that a large rowset does not overflow before it is compared with the
    // client's 32-bit length.
    const auto bytes = [n](int per_row) { return static_cast<std::int64_t>(n) * per_row; };
    enum { dates, times, stamps } kind;
    std::size_t element;
    int shares[3];
    // The client's c_type chooses the layout, not the type in the record. The shares are bytes per
    // row for each output: years apart from the other 16-bit parts, fractions alone. For 3
    // timestamps that makes 6, 30 and 12 bytes. A time has no year, so its three parts use the
    // second output only.
    switch (c_type) {
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
        kind = dates, element = sizeof(SQL_DATE_STRUCT), shares[0] = 2, shares[1] = 4, shares[2] = 0;
        break;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
        kind = times, element = sizeof(SQL_TIME_STRUCT), shares[0] = 0, shares[1] = 6, shares[2] = 0;
        break;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
        kind = stamps, element = sizeof(SQL_TIMESTAMP_STRUCT), shares[0] = 2, shares[1] = 10, shares[2] = 4;
        break;
    default: out.clear(); return SQL_ERROR;
    }
    for (int i = 0; i < 3; ++i)
        if (!out.take(i, bytes(shares[i]))) {
            // Read before clear() sets every length to 0, or the message would always report 0
            // bytes given.
            const std::int32_t given = *out.length[i];
            out.clear();
            return post_short_output(stmt, column, given, bytes(shares[i]), NAME);
        }
    // The check uses the element size picked from c_type, since the loop below steps through the
    // buffer in structures of that size.
    if (n && !kivs_record_holds(*r, n, element)) {
        out.clear();
        return post_rows_held(stmt, column, n, *r, NAME);
    }
    for (SQLULEN i = 0; i < n; ++i) {
        if (kind == dates) {
            const auto &d = static_cast<const SQL_DATE_STRUCT *>(r->data_buffer)[i];
            out.s16(0)[i] = d.year;
            // Months for all rows come first, then days for all rows. For 2 rows the array holds
            // month 0, month 1, day 0, day 1.
            spread(out.s16(1), n, i, d.month, d.day);
        } else if (kind == times) {
            const auto &t = static_cast<const SQL_TIME_STRUCT *>(r->data_buffer)[i];
            spread(out.s16(1), n, i, t.hour, t.minute, t.second);
        } else {
            const auto &t = static_cast<const SQL_TIMESTAMP_STRUCT *>(r->data_buffer)[i];
            out.s16(0)[i] = t.year;
            spread(out.s16(1), n, i, t.month, t.day, t.hour, t.minute, t.second);
            // The fraction is unsigned in the ODBC structure; counted in billionths of a second it
            // stays below 1,000,000,000 and so fits the signed output.
            out.s32(2)[i] = static_cast<std::int32_t>(t.fraction);
        }
    }
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_bound_col_dt_int(std::uint32_t handle, SQLSMALLINT column, SQLSMALLINT c_type, SQLSMALLINT,
                                   std::int32_t *types_length, SQLSMALLINT *types, std::int32_t *signs_length,
                                   SQLSMALLINT *signs, std::int32_t *values_length, SQLINTEGER *values,
                                   std::int32_t *octets_length, SQLULEN *octets, std::int32_t *indicators_length,
                                   SQLLEN *indicators)
{
    static constexpr char NAME[] = "fetch_bound_col_dt_int";
    planar_outputs out{{types_length, signs_length, values_length}, {types, signs, values}};
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc_record *r = open_column(stmt, column, octets_length, octets, indicators_length, indicators, NAME);
    if (!r) {
        out.clear();
        return SQL_ERROR;
    }
    const SQLULEN n = kivs_rowset_rows(stmt);
    const bool ym = year_month(c_type);
    // Types and signs take one 16-bit value per row each. The values take two 32-bit integers for
    // year-month intervals and five for the others: 2 rows need 4, 4 and 16 bytes or 4, 4 and 40
    // bytes.
    const std::int64_t need[3] = {static_cast<std::int64_t>(n) * 2, static_cast<std::int64_t>(n) * 2,
                                  static_cast<std::int64_t>(n) * (ym ? 8 : 20)};
    for (int i = 0; i < 3; ++i)
        if (!out.take(i, need[i])) {
            const std::int32_t given = *out.length[i];
            out.clear();
            return post_short_output(stmt, column, given, need[i], NAME);
        }
    if (n && !kivs_record_holds(*r, n, sizeof(SQL_INTERVAL_STRUCT))) {
        out.clear();
        return post_rows_held(stmt, column, n, *r, NAME);
    }
    // The union member read is chosen by the client's c_type for the whole rowset; each row's own
    // interval_type is passed on but does not affect the choice.
    for (SQLULEN i = 0; i < n; ++i) {
        const auto &v = static_cast<const SQL_INTERVAL_STRUCT *>(r->data_buffer)[i];
        out.s16(0)[i] = static_cast<std::int16_t>(v.interval_type);
        out.s16(1)[i] = v.interval_sign;
        if (ym)
            spread(out.s32(2), n, i, v.intval.year_month.year, v.intval.year_month.month);
        else
            spread(out.s32(2), n, i, v.intval.day_second.day, v.intval.day_second.hour, v.intval.day_second.minute,
                   v.intval.day_second.second, v.intval.day_second.fraction);
    }
    return SQL_SUCCESS;
}

// ---- status arrays and counts ---------------------------------------------------------

SQLRETURN s_fetch_row_status(std::uint32_t handle, std::int32_t *status_length, SQLSMALLINT *status)
{
    static constexpr char NAME[] = "fetch_row_status";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, static_cast<int>(*status_length));
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const server_desc *ard = kivs_desc(stmt->ard);
    const server_desc *ird = kivs_desc(stmt->ird);
    // The array, the expected row count and the rows held must all come from the same set of
    // fields. Taking the array from one set and its size from the other would break the bound on
    // the copy below.
    const bool extended = stmt->last_fetch_call == 2;
    const void *array = extended ? ird->ext_fetch_status : ird->status_array;
    const SQLULEN rows = extended ? ard->rowset_size : ard->array_size;
    const SQLULEN held = extended ? ird->ext_fetch_status_rows : ird->status_rows;
    // Saved before it is cleared, so each refusal returns an empty array and the size check still
    // sees what the client sent.
    const std::int32_t given = *status_length;
    *status_length = 0;
    if (!array) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Inconsistent IRD ArrayStatusPtr not set)\n", NAME);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_NO_STATUS_ARRAY, "General error: IRD ArrayStatusPtr not set ");
    }
    // Two bytes per status, and the size must match exactly: 10 rows need 20 bytes. Comparing in
    // 64 bits keeps the doubling from overflowing.
    if (static_cast<std::int64_t>(given) != static_cast<std::int64_t>(rows) * 2) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Inconsistent IRD size)\n", NAME);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_STATUS_SIZE, "General error: IRD Inconsistent array size ");
    }
    if (status) {
        std::memcpy(status, array, static_cast<std::size_t>(std::min(rows, held)) * sizeof(SQLUSMALLINT));
        *status_length = given;
        if (kivlog_on(KIVLOG_VALUES)) {
            log_msg("Row Status Array (%lu values):\n", static_cast<unsigned long>(rows));
            for (SQLULEN i = 0; i < rows; ++i)
                log_msg("%u\n", static_cast<unsigned>(static_cast<SQLUSMALLINT>(status[i])));
        }
    }
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}

// The one transfer here that runs from the client to the server: the client's row operations are
// written into the ARD's status array. It has to come before the driver call that is to read them.
SQLRETURN s_synch_row_operations_array(std::uint32_t handle, std::int32_t length, const SQLSMALLINT *operations)
{
    static constexpr char NAME[] = "synch_row_operations_array";
    KIVS_LOG_ENTRY("%s(%u,%d)\n", NAME, handle, static_cast<int>(length));
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    server_desc *ard = kivs_desc(stmt->ard);
    // The server's array has to exist already; this call fills it but does not allocate one.
    if (!ard->status_array) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (ArrayStatusPtr not set)\n", NAME);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_NO_STATUS_ARRAY, "General error: ArrayStatusPtr not set ");
    }
    const SQLULEN n = kivs_rowset_rows(stmt);
    if (static_cast<std::int64_t>(length) != static_cast<std::int64_t>(n) * 2) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Inconsistent array size - ARD)\n", NAME);
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_OPERATION_SIZE, "General error: ARD Inconsistent array size ");
    }
    // The array may have been sized for fewer rows than the present array size, so the copy stops
    // at the rows it holds.
    const SQLULEN rows = std::min<SQLULEN>(n, ard->status_rows);
    // A null pointer passes the size check like any other input, then copies nothing and returns
    // success, leaving the server's array as it was.
    if (operations)
        std::memcpy(ard->status_array, operations, static_cast<std::size_t>(rows) * sizeof(SQLUSMALLINT));
    if (operations && kivlog_on(KIVLOG_VALUES))
        for (SQLULEN i = 0; i < rows; ++i) {
            const auto op = static_cast<SQLUSMALLINT>(operations[i]);
            if (op == SQL_ROW_PROCEED)
                log_msg("SQL_ROW_PROCEED\n");
            else if (op == SQL_ROW_IGNORE)
                log_msg("SQL_ROW_IGNORE\n");
            else
                log_msg("%u\n", static_cast<unsigned>(op));
        }
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}

SQLRETURN s_fetch_rows_processed(std::uint32_t handle, SQLULEN *rows_fetched, SQLULEN *params_processed)
{
    static constexpr char NAME[] = "fetch_rows_processed";
    KIVS_LOG_ENTRY("%s(%u)\n", NAME, handle);
    server_stmt *stmt = kivs_open_keeping_diags<server_stmt>(handle, NAME);
    if (!stmt)
        return SQL_INVALID_HANDLE;
    const server_desc *ird = kivs_desc(stmt->ird);
    const server_desc *ipd = kivs_desc(stmt->ipd);
    // Either count may be missing, because the client asks for one only or the descriptor has no
    // pointer set. The call fails only when neither could be delivered, and an output that was not
    // delivered is left unchanged.
    bool returned = false;
    // The IRD's counter holds the rows of the last fetch, the IPD's the parameter sets processed.
    // Both are read through the descriptor's pointer at the time of the call, so the values are
    // those last stored there.
    if (rows_fetched && ird->rows_processed) {
        *rows_fetched = *static_cast<const SQLULEN *>(ird->rows_processed);
        KIVS_LOG_BITS(KIVLOG_VALUES, "\tIRD:RowsProcessed (%p)=%ld\n", ird->rows_processed,
                      static_cast<long>(*rows_fetched));
        returned = true;
    }
    if (params_processed && ipd->rows_processed) {
        *params_processed = *static_cast<const SQLULEN *>(ipd->rows_processed);
        KIVS_LOG_BITS(KIVLOG_VALUES, "\tIPD:RowsProcessed (%p)=%ld\n", ipd->rows_processed,
                      static_cast<long>(*params_processed));
        returned = true;
    }
    if (!returned)
        return kivs_post_stmt(stmt, "HY000", KIVS_NATIVE_NO_STATUS_ARRAY, "General error: RowsProcessedPtr not set ");
    KIVS_LOG_EXIT("-%s()=SQL_SUCCESS\n", NAME);
    return SQL_SUCCESS;
}
