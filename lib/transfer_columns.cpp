// SQLFetch, SQLFetchScroll, SQLExtendedFetch, SQLSetPos and
// SQLBulkOperations: the bound-column transfers (transfer_columns.h).
#include "transfer_columns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_diag.h"
#include "descriptor_records.h"
#include "kiv_lengths.h"
#include "kivlog.h"
#include "odbc_types.h"
#include "rpc_call.h"
#include "rpc_client_calls.h"
#include "transfer_support.h"
#include "wire_arrays.h"

namespace {

// Native error numbers that go beside the SQLSTATE HY000. NATIVE_RECORD and NATIVE_TYPE each serve
// several failures, so the message text is what tells those apart.
constexpr long NATIVE_RECORD = 5;
constexpr long NATIVE_TYPE = 8;
constexpr long NATIVE_COLUMN_TYPES = 2;
constexpr long NATIVE_COLUMN_COUNT = 27;
constexpr long NATIVE_TYPES_DISAGREE = 36;
constexpr long NATIVE_NO_OCTET_LENGTH_PTR = 30;
constexpr long NATIVE_BAD_INTERVAL = 14;

constexpr auto kind(std::uint32_t k) { return static_cast<std::int32_t>(k); }

// The places of ARD record i for `rows` rows.
SQLRETURN place_column(client_stmt *stmt, int i, std::size_t rows, const char *name, bound_place *p)
{
    // The effective type is passed, not the record's own concise type, so a column bound as
    // SQL_C_DEFAULT is laid out by the type its IRD record gives. The IRD must be filled by
    // fetch_column_descriptions before this runs.
    client_desc *ard = kivc_desc(stmt->ard);
    return kivc_place(stmt, &ard->records[i], kivc_effective_column_type(stmt, i), rows, ard->bind_type,
                      kivc_bind_offset(ard), name, p, 213, 214);
}

// ---- fetch: items per column -------------------------------------------------------

// A structured column awaiting its unpacking after the call.
struct unpack_job {
    std::size_t entry;   // its packbuf
    // An index into colswv_build::items and not a pointer, so it stays valid while later columns
    // append to the vector.
    std::size_t first;   // its first data item
    SQLSMALLINT type;
    void *dest;
};

// One array on the wire: a structured value is split into parts, and each part travels as its own
// array over the rows. row_bytes is what one row takes in that array.
struct wire_shape {
    std::int32_t kind;
    std::size_t row_bytes;
};

// The data items of a structured type, in order; empty for the others.
std::vector<wire_shape> structured_shape(SQLSMALLINT t, long *native, const char **name)
{
    // Besides the shape, a match sets the native code and the name that alloc_packbufs receives;
    // for other types both stay as the caller set them. Parts follow the ODBC structs: a timestamp
    // is a 2-byte year, 10 bytes for month to second and a 4-byte fraction, 16 bytes a row.
    const std::int32_t A16 = kind(RPC_ARG_INT16_ARRAY), A32 = kind(RPC_ARG_INT32_ARRAY), B = kind(RPC_ARG_BLOCK);
    if (t == SQL_C_NUMERIC)
        return *native = 212, *name = "numerics", std::vector<wire_shape>{{B, WIRE_NUMERIC}};
    if (kivc_is_date(t))
        return *native = 207, *name = "dates", std::vector<wire_shape>{{A16, 2}, {A16, 4}};
    if (kivc_is_time(t))
        return *native = 208, *name = "times", std::vector<wire_shape>{{A16, 6}};
    if (kivc_is_stamp(t))
        return *native = 209, *name = "timestamps", std::vector<wire_shape>{{A16, 2}, {A16, 10}, {A32, 4}};
    // Tested ahead of the general interval check, because unpack() handles year-month types
    // through kivc_is_interval as well. Year-month rows carry two 32-bit values (8 bytes), the
    // other intervals five (20 bytes).
    if (kivc_is_year_month(t))
        return *native = 210, *name = "intervals", std::vector<wire_shape>{{A16, 4}, {A32, 8}};
    if (kivc_is_interval(t))
        return *native = 211, *name = "intervals", std::vector<wire_shape>{{A16, 4}, {A32, 20}};
    if (t == SQL_C_GUID)
        return *native = 221, *name = "GUIDs", std::vector<wire_shape>{{A32, 4}, {A16, 4}, {B, 8}};
    return {};
}

// The flag of a plain column's data item; 0 for a type outside the table.
std::int32_t plain_kind(SQLSMALLINT t, std::size_t rows)
{
    // The integer types of 16, 32 and 64 bits have a scalar kind for a single row and an array
    // kind from two rows on. Float and double use the array kind even for one row.
    const bool one = rows < 2;
    if (kivc_is_variable(t) || kivc_is_tinyint(t) || t == SQL_C_BIT)
        return kind(RPC_ARG_BLOCK);
    if (kivc_is_short(t))
        return kind(one ? RPC_ARG_INT16 : RPC_ARG_INT16_ARRAY);
    if (kivc_is_long(t))
        return kind(one ? RPC_ARG_INT32 : RPC_ARG_INT32_ARRAY);
    if (kivc_is_bigint(t))
        return kind(one ? RPC_ARG_INT64 : RPC_ARG_INT64_ARRAY);
    if (t == SQL_C_FLOAT)
        return kind(RPC_ARG_FLOAT_ARRAY);
    if (t == SQL_C_DOUBLE)
        return kind(RPC_ARG_DOUBLE_ARRAY);
    return 0;
}

// What add_column_items gathers for one remote call. Structured items point into the buffers of
// `packed`, so this object has to live until the call has returned and the jobs are unpacked.
struct colswv_build {
    std::vector<RpcWvItem> items;
    packbufs packed;
    std::vector<unpack_job> jobs;
    std::vector<bound_place> built;  // the records that have items in this call
};

SQLRETURN add_column_items(client_stmt *stmt, int i, std::size_t rows, colswv_build *b)
{
    client_desc_record *r = &kivc_desc(stmt->ard)->records[i];
    const RpcWvItem empty{nullptr, 0, kind(RPC_ARG_BLOCK)};
    // A wholly unbound column still takes two empty items, the same number as a bound one with a
    // shared length and indicator array. Leaving them out would shift the items of the columns
    // behind it.
    if (!r->data_ptr && !r->octet_length_ptr && !r->indicator_ptr) {
        b->items.push_back(empty);
        b->items.push_back(empty);
        return SQL_SUCCESS;
    }
    bound_place p;
    SQLRETURN rc = place_column(stmt, i, rows, "fetch_bound_columns", &p);
    if (rc != SQL_SUCCESS)
        return rc;
    std::int32_t length_bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLLEN), &length_bytes))
        return kivc_no_memory(stmt);
    // A missing array goes as a null item of length 0, which keeps its position. Separate
    // indicators add a third item between lengths and data, with the SQLULEN kind where the
    // lengths have the SQLLEN kind.
    b->items.push_back({p.lengths, p.lengths ? length_bytes : 0, kind(RPC_ARG_SQLLEN_ARRAY)});
    if (p.separate)
        b->items.push_back({p.indicators, p.indicators ? length_bytes : 0, kind(RPC_ARG_SQLULEN_ARRAY)});

    long native = 0;
    const char *type_name = "";
    const std::vector<wire_shape> shape = structured_shape(p.type, &native, &type_name);
    const std::int32_t flag = shape.empty() ? plain_kind(p.type, rows) : kind(RPC_ARG_BLOCK);
    // An unknown type fails the whole fetch while the items are still being built, so nothing has
    // been asked of the server yet.
    if (flag == 0)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_TYPE, "General error: Unknown SQL C type %d (fetch_bound_column)",
                              p.type);
    // With only lengths or indicators bound, a single empty data item is sent, even for a
    // structured type that would otherwise have two or three. No unpack job is made for it.
    if (!p.data) {
        b->items.push_back({nullptr, 0, flag});
    } else if (shape.empty()) {
        std::int32_t bytes = 0;
        if (!kivc_item_bytes(rows, p.element, &bytes))
            return kivc_no_memory(stmt);
        b->items.push_back({p.data, bytes, flag});
    } else {
        // At most three parts occur, and the sizes a type does not use stay 0. A timestamp column
        // over 10 rows gives 20, 100 and 40 bytes.
        std::size_t sizes[3] = {};
        std::int32_t lengths[3] = {};
        for (std::size_t k = 0; k < shape.size(); ++k) {
            if (!kivc_item_bytes(rows, shape[k].row_bytes, &lengths[k]))
                return kivc_no_memory(stmt, native);
            sizes[k] = static_cast<std::size_t>(lengths[k]);
        }
        packbuf *e = b->packed.new_packbuf(stmt);
        if (!e)
            return SQL_ERROR;
        rc = alloc_packbufs(stmt, e, i, sizes[0], sizes[1], sizes[2], "fetch_bound_columns", native, type_name);
        if (rc != SQL_SUCCESS)
            return rc;
        // Recorded before the data items are appended, so items.size() is the index of the first
        // of them, just past the lengths and any separate indicators.
        b->jobs.push_back({b->packed.size() - 1, b->items.size(), p.type, p.data});
        for (std::size_t k = 0; k < shape.size(); ++k)
            b->items.push_back({e->buffer[k], lengths[k], shape[k].kind});
    }
    b->built.push_back(p);
    return SQL_SUCCESS;
}

// Turns the part arrays back into ODBC structs at the job's destination; a result other than 0
// makes the fetch fail. GUID needs no test of its own: jobs exist just for types structured_shape
// knows, and it is the one left over.
int unpack(client_stmt *stmt, const unpack_job &j, const RpcWvItem *it, std::size_t rows)
{
    const auto n = static_cast<std::int32_t>(rows);
    void *d = j.dest;
    const SQLSMALLINT t = j.type;
    if (t == SQL_C_NUMERIC)
        return unpack_numerics(stmt, d, n, it[0].data, it[0].length);
    if (kivc_is_date(t))
        return unpack_dates(stmt, d, n, it[0].data, it[0].length, it[1].data, it[1].length);
    if (kivc_is_time(t))
        return unpack_times(stmt, d, n, it[0].data, it[0].length);
    if (kivc_is_stamp(t))
        return unpack_timestamps(stmt, d, n, it[0].data, it[0].length, it[1].data, it[1].length, it[2].data,
                                 it[2].length);
    if (kivc_is_interval(t))
        return unpack_intervals(stmt, d, n, it[0].data, it[0].length, it[1].data, it[1].length);
    return unpack_guids(stmt, d, n, it[0].data, it[0].length, it[1].data, it[1].length, it[2].data, it[2].length);
}

// The rows outside those a transfer writes, of a column-wise binding, which
// the one remote call writes whole (it carries the server's every row),
// kept aside and put back when the record goes.
class rows_outside {
public:
    rows_outside() = default;
    // A copy would hold the same addresses and write the saved bytes back a second time, possibly
    // over newer data.
    rows_outside(const rows_outside &) = delete;
    rows_outside &operator=(const rows_outside &) = delete;
    // Restoring in the destructor covers each way out of fetch_bound_columns, the failed remote
    // call included. The object is declared after the colswv_build there, so it is destroyed
    // first, while the places still exist.
    ~rows_outside()
    {
        for (const kept &k : kept_)
            std::memcpy(k.at, k.bytes.data(), k.bytes.size());
    }
    // Keeps rows [0, first) and [end, rows) (of the values too when `values`).
    void keep(const bound_place &p, std::size_t first, std::size_t end, std::size_t rows, bool values = true)
    {
        // With 10 rows, first 2 and end 5, rows 0-1 and 5-9 are saved and rows 2-4 are left for
        // the transfer to change.
        for (const auto &[from, to] : {std::pair{std::size_t{0}, first}, std::pair{end, rows}}) {
            if (values)
                keep(p.data, p.element, from, to);
            keep(p.lengths, sizeof(SQLLEN), from, to);
            keep(p.indicators, sizeof(SQLLEN), from, to);
        }
    }

private:
    struct kept {
        unsigned char *at;
        std::vector<unsigned char> bytes;
    };
    void keep(void *array, std::size_t element, std::size_t from, std::size_t to)
    {
        // Unbound arrays and empty ranges leave nothing to restore, so the caller can pass a place
        // with null members or a transfer that covers the whole rowset.
        if (!array || !element || from >= to)
            return;
        unsigned char *at = static_cast<unsigned char *>(array) + from * element;
        kept_.push_back({at, std::vector<unsigned char>(at, at + (to - from) * element)});
    }
    std::vector<kept> kept_;
};

}  // namespace

std::size_t kivc_bookmark_step(SQLSMALLINT type, std::size_t element, const SQLLEN *lengths, std::size_t first,
                               std::size_t end)
{
    // The narrow step applies just when every length in [first, end) says so; one different length
    // keeps the bound element size. The empty range must be caught here, since all_of is true for
    // it and would report narrow bookmarks for no rows.
    if (type != SQL_C_UBIGINT || element != sizeof(SQLULEN) || !lengths || first >= end)
        return element;
    return std::all_of(lengths + first, lengths + end, [](SQLLEN v) { return v == KIVC_NARROW_BOOKMARK_BYTES; })
               ? static_cast<std::size_t>(KIVC_NARROW_BOOKMARK_BYTES)
               : element;
}

SQLSMALLINT kivc_effective_column_type(const client_stmt *stmt, int column)
{
    const client_desc *ard = kivc_desc(stmt->ard);
    const client_desc *ird = kivc_desc(stmt->ird);
    SQLSMALLINT t = ard->records[column].concise_type;
    if (t == SQL_C_DEFAULT) {
        // A column beyond the IRD's records gets type 0. A default of SQL_C_NUMERIC becomes
        // SQL_C_CHAR, as ODBC transfers decimal data as text by default; an application that binds
        // SQL_C_NUMERIC explicitly keeps it.
        t = column < ird->allocated_records ? ird->records[column].default_c_type : 0;
        if (t == SQL_C_NUMERIC)
            t = SQL_C_CHAR;
    }
    return t;
}

SQLRETURN fetch_column_descriptions(client_dbc *dbc, client_stmt *stmt, SQLSMALLINT *highest)
{
    // The server is asked once per result set. While the flag is clear, the count kept in the
    // statement answers, and the IRD records filled earlier still hold.
    if (!(stmt->flags & STMT_NEW_RESULT_SET)) {
        *highest = stmt->result_columns;
        return SQL_SUCCESS;
    }
    // Until the new description is complete the count reads -1. The failure returns below leave it
    // so with the flag still set, which makes the next call ask the server again instead of using
    // old types.
    stmt->result_columns = -1;
    *highest = -1;
    client_desc *ird = kivc_desc(stmt->ird);
    if (!stmt->ard || !ird)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD,
                              "General error: Internal descriptor invalid (fetch_column_descriptions)");
    SQLSMALLINT n = 0;
    if (!kivc_ok(sql_num_result_cols(dbc->rpc, stmt->peer.remote, &n)))
        return kivc_stmt_fail(stmt, "HY000", NATIVE_COLUMN_COUNT,
                              "General error: Failed to obtain number of resultant columns");
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\t%d result columns\n", n);
    // No result columns is a success: a negative count is stored as 0, and clearing the flag keeps
    // later calls from asking again.
    if (n < 1) {
        stmt->result_columns = n < 0 ? 0 : n;
        *highest = stmt->result_columns;
        stmt->flags &= ~STMT_NEW_RESULT_SET;
        return SQL_SUCCESS;
    }
    if (!kivc_expand_desc_recs(ird, n))
        return kivc_no_memory(stmt);
    // One entry more than the columns, because entry 0 describes the bookmark. Three columns make
    // four types, so length starts as 8 bytes.
    std::vector<SQLSMALLINT> types(static_cast<std::size_t>(n) + 1);
    std::int32_t length = (n + 1) * 2;
    const SQLRETURN rc = get_all_col_types(dbc->rpc, stmt->peer.remote, &length, types.data());
    // The record is posted, but the caller gets the remote call's own code and not the one from
    // kivc_stmt_fail.
    if (!kivc_ok(rc)) {
        kivc_stmt_fail(stmt, "HY000", NATIVE_COLUMN_TYPES, "General error: retrieving column types (GetData)");
        return rc;
    }
    // A different byte count coming back means the types do not line up with the column count, and
    // the loop below would assign them to the wrong records.
    if (length != (n + 1) * 2)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_TYPES_DISAGREE,
                              "General error: retrieving column types client/server disagree (GetData)");
    for (int c = 0; c <= n; ++c) {
        SQLSMALLINT c_type = 0;
        if (sqltype2ctype(types[c], &c_type) != 0)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_TYPE,
                                  "General error: unexpected sql type %d in IRD ConciseType (fetch_column_descriptions)",
                                  types[c]);
        ird->records[c].concise_type = types[c];
        ird->records[c].default_c_type = c_type;
    }
    // Count and flag change only now, after every record has its type; an unexpected SQL type
    // halfway through the loop leaves the description marked as outdated.
    stmt->result_columns = n;
    *highest = n;
    stmt->flags &= ~STMT_NEW_RESULT_SET;
    return SQL_SUCCESS;
}

SQLRETURN fetch_bound_columns(client_stmt *stmt, client_dbc *dbc, std::size_t fetched, std::size_t first)
{
    static constexpr char NAME[] = "fetch_bound_columns";
    client_desc *ard = kivc_desc(stmt->ard);
    // A bookmark bound alone is enough to go on, even with a column count of 0. For this test it
    // needs a data pointer; a length pointer by itself does not do.
    const bool bookmark = ard->allocated_records > 0 && ard->records[0].data_ptr;
    if ((ard->count < 1 || ard->allocated_records < 1) && !bookmark) {
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("\t-^%s=SQL_SUCCESS (no bound columns)\n", NAME);
        return SQL_SUCCESS;
    }
    SQLSMALLINT highest = 0;
    SQLRETURN rc = fetch_column_descriptions(dbc, stmt, &highest);
    if (!kivc_ok(rc))
        return rc;
    const std::size_t rows = kivc_column_rows(stmt);
    // allocated_records includes record 0, hence the minus one. With a count of 5, 4 allocated
    // records and 8 result columns, top is 3, and columns bound beyond the result set are left
    // alone.
    const int top = std::min<int>({ard->count, ard->allocated_records - 1, highest});
    colswv_build b;
    b.items.reserve(static_cast<std::size_t>(std::max(top, 0) + 1) * 9);
    // Starts at 0 even without a bound bookmark; add_column_items then puts in its empty items, so
    // the data columns keep their positions.
    for (int i = 0; i <= top; ++i) {
        if (!kivc_record(ard, i) || !kivc_record(kivc_desc(stmt->ird), i))
            return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal descriptor record invalid");
        rc = add_column_items(stmt, i, rows, &b);
        if (rc != SQL_SUCCESS)
            return rc;
    }
    if (b.items.empty())
        return SQL_SUCCESS;
    // Together these give first <= fetched <= rows, which the saved ranges and the byte counts of
    // the memcpy calls below depend on; without it the unsigned subtraction could wrap.
    fetched = std::min(fetched, rows);
    first = std::min(first, fetched);
    rows_outside kept;
    // The bookmark's values column-wise: kept whole, and put back outside
    // the rows written at the driver's step once the lengths tell it.
    const bound_place *marks = !b.built.empty() && b.built.front().r == &ard->records[0] ? &b.built.front() : nullptr;
    std::vector<unsigned char> marks_before;
    // Needed for column-wise binding alone, where the items can point straight at the
    // application's arrays. Row-wise binding copies just rows [first, fetched) back at the end, so
    // the others are not reached.
    if (ard->bind_type == 0) {
        // The bookmark's lengths are saved here but its values are not: where a row's value lies
        // depends on the step, which is known only after the call.
        for (const bound_place &p : b.built)
            kept.keep(p, first, fetched, rows, &p != marks);
        if (marks && marks->data)
            marks_before.assign(static_cast<unsigned char *>(marks->data),
                                static_cast<unsigned char *>(marks->data) + rows * marks->element);
    }
    // Fills the buffers of all the items in one round trip, so b.items must not change between
    // here and the unpacking.
    rc = ::fetch_bound_colswv(dbc->rpc, stmt->peer.remote, static_cast<std::int32_t>(b.items.size()), b.items.data());
    if (!kivc_ok(rc)) {
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("\t-^%s()=%d (remote fetch_bound_colswv failed)\n", NAME, rc);
        return rc;
    }
    // Unpacks from row 0, not from `first`. The rows ahead of `first` are put right afterwards, by
    // `kept` for column-wise binding or by copyin_row_bound passing over them.
    for (const unpack_job &j : b.jobs)
        if (fetched > 0 && unpack(stmt, j, &b.items[j.first], fetched) != 0)
            return SQL_ERROR;
    if (marks) {
        bound_place &m = b.built.front();
        // The changed element also steers copyin_row_bound below, which has to read the bookmarks
        // at the step they were written with.
        m.element = kivc_bookmark_step(m.type, m.element, m.indicators ? m.indicators : m.lengths, first, fetched);
        if (!marks_before.empty()) {
            auto *data = static_cast<unsigned char *>(m.data);
            // Puts back everything before and after the written span. With 5 rows of 8 bytes,
            // first 1, fetched 3 and an unchanged step, bytes 0-7 and 24-39 return, and bytes 8-23
            // keep the new bookmarks.
            std::memcpy(data, marks_before.data(), first * m.element);
            std::memcpy(data + fetched * m.element, marks_before.data() + fetched * m.element,
                        marks_before.size() - fetched * m.element);
        }
    }
    // Comes last, since the gathered arrays must already hold unpacked values and the bookmark its
    // final step.
    if (ard->bind_type != 0) {
        const row_wise w{kivc_bind_offset(ard), ard->bind_type};
        for (const bound_place &p : b.built)
            copyin_row_bound(p, first, fetched, w);
    }
    return rc;
}

// ---- bound rows up to the server ---------------------------------------------------

namespace {

// Any length from 0 up passes, and of the negative values just those with a meaning for input.
// SQL_LEN_DATA_AT_EXEC(20), which is -120, is accepted through the offset of -100; SQL_NO_TOTAL
// (-4) is refused.
bool byte_indicator_ok(SQLLEN v)
{
    return v >= 0 || v == SQL_NULL_DATA || v == SQL_DATA_AT_EXEC || v == SQL_NTS || v == SQL_DEFAULT_PARAM ||
           v == SQL_COLUMN_IGNORE || v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Holds up to three arrays from one pack_ call and frees them on every return of
// synch_a_bound_col. Slots a type does not use stay null, which free ignores; copying is off
// because two owners would free the same arrays.
struct packed_arrays {
    void *a[3] = {};
    std::int32_t size[3] = {};
    packed_arrays() = default;
    packed_arrays(const packed_arrays &) = delete;
    packed_arrays &operator=(const packed_arrays &) = delete;
    ~packed_arrays()
    {
        for (void *p : a)
            std::free(p);
    }
};

}  // namespace

SQLRETURN synch_a_bound_col(client_dbc *dbc, client_stmt *stmt, int column, SQLSMALLINT type, const void *data,
                            std::int32_t data_length, std::size_t rows, const SQLLEN *lengths,
                            std::int32_t lengths_size, const SQLLEN *indicators, std::int32_t indicators_size)
{
    RpcHandle *rpc = dbc->rpc;
    const std::uint32_t st = stmt->peer.remote;
    const auto col = static_cast<SQLSMALLINT>(column);
    // The remote calls take the lengths as SQLULEN. The types have the same width, so negative
    // markers such as SQL_NULL_DATA travel with their bits unchanged.
    const auto *octets = reinterpret_cast<const SQLULEN *>(lengths);
    const auto n = static_cast<std::int32_t>(rows);
    packed_arrays p;
    // GUIDs, and structured columns with no data pointer, skip the packing and reach the general
    // call at the end of the function.
    if (data && kivc_is_structured(type) && type != SQL_C_GUID) {
        int packed = 0;
        if (kivc_is_time(type))
            packed = pack_times(stmt, data, n, &p.a[0], &p.size[0], 0);
        else if (kivc_is_interval(type))
            packed = pack_intervals(stmt, data, n, &p.a[0], &p.size[0], &p.a[1], &p.size[1], 0);
        else if (type == SQL_C_NUMERIC)
            packed = pack_numerics(stmt, data, n, &p.a[0], &p.size[0], 0);
        else if (kivc_is_date(type))
            packed = pack_dates(stmt, data, n, &p.a[0], &p.size[0], &p.a[1], &p.size[1], 0);
        else
            packed = pack_timestamps(stmt, data, n, &p.a[0], &p.size[0], &p.a[1], &p.size[1], &p.a[2], &p.size[2], 0);
        if (packed == WIRE_BAD_INTERVAL_TYPE)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_BAD_INTERVAL, "General error: Invalid interval type");
        if (packed != 0)
            return SQL_ERROR;
        auto s16 = [&](int i) { return static_cast<const SQLSMALLINT *>(p.a[i]); };
        if (kivc_is_time(type))
            return synch_bound_colin_time(rpc, st, col, p.size[0], s16(0), lengths_size, octets, indicators_size,
                                          indicators);
        // The order is the reverse of the fetch: here the 32-bit values are array 0 and the 16-bit
        // ones array 1, while structured_shape lists the 16-bit item first.
        if (kivc_is_interval(type))
            return synch_bound_colin_interval(rpc, st, col, p.size[0], static_cast<const SQLINTEGER *>(p.a[0]),
                                              p.size[1], s16(1), lengths_size, octets, indicators_size, indicators);
        if (type == SQL_C_NUMERIC)
            return synch_bound_colin_numeric(rpc, st, col, p.size[0], static_cast<const char *>(p.a[0]),
                                             lengths_size, octets, indicators_size, indicators);
        if (kivc_is_date(type))
            return synch_bound_colin_date(rpc, st, col, p.size[0], s16(0), p.size[1], s16(1), lengths_size, octets,
                                          indicators_size, indicators);
        // pack_timestamps gives the parts, years and fractions; the call takes years first.
        return synch_bound_colin_timestamp(rpc, st, col, p.size[1], s16(1), p.size[0], s16(0), p.size[2],
                                           static_cast<const SQLINTEGER *>(p.a[2]), lengths_size, octets,
                                           indicators_size, indicators);
    }
    if (data && kivc_is_short(type))
        return synch_bound_colin_smallint(rpc, st, col, data_length, static_cast<const SQLSMALLINT *>(data),
                                          lengths_size, octets, indicators_size, indicators);
    if (data && kivc_is_long(type))
        return synch_bound_colin_integer(rpc, st, col, data_length, static_cast<const SQLINTEGER *>(data),
                                         lengths_size, octets, indicators_size, indicators);
    // The float and double calls take a number of values where the smallint and integer calls take
    // bytes: 10 floats arrive as data_length 40 and go out as 10.
    if (data && type == SQL_C_FLOAT)
        return synch_bound_colin_float(rpc, st, col, data_length / 4, static_cast<const float *>(data), lengths_size,
                                       octets, indicators_size, indicators);
    if (data && type == SQL_C_DOUBLE)
        return synch_bound_colin_double(rpc, st, col, data_length / 8, static_cast<const double *>(data),
                                        lengths_size, octets, indicators_size, indicators);
    // Looks at the first row's value, from the indicators if they are separate and otherwise from
    // the lengths. A first row the operation does not read may already hold SQL_COLUMN_IGNORE from
    // keep_unread_lengths_off, which passes.
    if (type == SQL_C_CHAR || type == SQL_C_BINARY) {
        const SQLLEN *first = indicators ? indicators : lengths;
        if (first && !byte_indicator_ok(*first))
            return kivc_stmt_fail(stmt, "HY090", 0, "Invalid string or buffer length");
    }
    // Takes what has no typed call of its own, such as text, binary, bigint and GUID, as plain
    // bytes. Without data the length is 0 and just the lengths and indicators are sent.
    return synch_bound_colin(rpc, st, col, data ? data_length : 0, static_cast<const char *>(data), lengths_size,
                             octets, indicators_size, indicators);
}

namespace {

// Whether the operation reads row i (0-based): the one row it names, or
// every row whose operation is SQL_ROW_PROCEED.
struct rows_read {
    SQLSETPOSIROW row;
    const SQLUSMALLINT *operations;
    bool operator()(std::size_t i) const
    {
        // The named row counts from 1, so row 3 matches index 2, and the operation array is then
        // not consulted. Row 0 means the array decides, and a null array reads every row.
        if (row > 0)
            return i + 1 == row;
        return !operations || operations[i] == SQL_ROW_PROCEED;
    }
};

// A text or binary length of a row the operation does not read, which the
// server would refuse (it checks every row), goes as SQL_COLUMN_IGNORE: the
// driver leaves that row alone, as it would under the application. Lengths
// the application bound column-wise are copied into `scratch` first.
void keep_unread_lengths_off(bound_place *p, std::size_t rows, const rows_read &read, bool row_wise_copy,
                             std::vector<SQLLEN> (&scratch)[2])
{
    if (!kivc_is_variable(p->type))
        return;
    SQLLEN **arrays[2] = {&p->lengths, &p->indicators};
    for (int a = 0; a < 2; ++a) {
        SQLLEN *values = *arrays[a];
        for (std::size_t i = 0; values && i < rows; ++i) {
            const void *row = p->data ? static_cast<const unsigned char *>(p->data) + i * p->element : nullptr;
            if (read(i) || kiv_byte_row_ok(values[i], row, row ? p->element : 0, p->type == SQL_C_WCHAR, true))
                continue;
            // Copied on the first replacement only, so an array with nothing to replace is sent
            // from where it lies. From then on the place points into `scratch`, which must outlive
            // the remote call. Row-wise lengths are already a gathered copy and are changed in
            // place.
            if (!row_wise_copy && scratch[a].empty()) {
                scratch[a].assign(values, values + rows);
                values = *arrays[a] = scratch[a].data();
            }
            values[i] = SQL_COLUMN_IGNORE;
        }
    }
}

// The bound columns `which` names, every row of the rowset, to the server.
SQLRETURN synch_columns(client_stmt *stmt, client_dbc *dbc, const char *name, kivc_upload which,
                        const rows_read &read)
{
    SQLSMALLINT highest = 0;
    SQLRETURN rc = fetch_column_descriptions(dbc, stmt, &highest);
    if (!kivc_ok(rc))
        return rc;
    client_desc *ard = kivc_desc(stmt->ard);
    const std::size_t rows = kivc_column_rows(stmt);
    // The bookmark upload covers record 0 alone, the data upload starts at record 1, and any other
    // choice runs from 0 to the last bound column.
    const int top = std::min<int>({which == kivc_upload::bookmark ? 0 : ard->count, ard->allocated_records - 1, highest});
    std::int32_t length_bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLLEN), &length_bytes))
        return kivc_no_memory(stmt);
    for (int i = which == kivc_upload::data ? 1 : 0; i <= top; ++i) {
        client_desc_record *r = kivc_record(ard, i);
        if (!r)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD, "General error: Internal descriptor record invalid");
        // Stricter than the fetch, which accepts data without lengths. Columns ahead of this one
        // have already been sent when it fails.
        if (r->data_ptr && !r->octet_length_ptr)
            return kivc_stmt_fail(stmt, "HY000", NATIVE_NO_OCTET_LENGTH_PTR,
                                  "General error: No OctetLengthPtr (%s)", name);
        // No placeholder is needed as in add_column_items, because each upload call carries its
        // column number.
        if (!r->data_ptr && !r->octet_length_ptr && !r->indicator_ptr) {
            if (kivlog_on(KIVLOG_DETAIL))
                log_msg("\tno bound data for column\n");
            continue;
        }
        bound_place p;
        rc = place_column(stmt, i, rows, name, &p);
        if (rc != SQL_SUCCESS)
            return rc;
        // Gathers the scattered rows into the dense arrays of the place; everything below reads
        // those and not the application's rows.
        if (ard->bind_type != 0)
            copyout_row_bound(p, rows, row_wise{kivc_bind_offset(ard), ard->bind_type});
        if (i == 0 && ard->bind_type != 0 && p.data) {
            // Gathered in 8-byte steps; the driver reads its own.
            const std::size_t step =
                kivc_bookmark_step(p.type, p.element, p.indicators ? p.indicators : p.lengths, 0, rows);
            auto *dense = static_cast<unsigned char *>(p.data);
            // Closes the gaps between narrow bookmarks. Row 0 is already in position, and going
            // upwards moves each value towards the front without overwriting one still to be
            // moved; memmove is used because source and target may overlap.
            for (std::size_t row = 1; step < p.element && row < rows; ++row)
                std::memmove(dense + row * step, dense + row * p.element, step);
        }
        // Declared inside the loop so that each column starts with empty copies, and ahead of
        // synch_a_bound_col so that they still exist while it sends them.
        std::vector<SQLLEN> scratch[2];
        keep_unread_lengths_off(&p, rows, read, ard->bind_type != 0, scratch);
        std::int32_t data_length = 0;
        if (p.data) {
            if (!kivc_item_bytes(rows, p.element, &data_length))
                return kivc_no_memory(stmt);
            // With a single row the data can be cut down: nothing for a null or ignored value, the
            // measured string for SQL_NTS. Several rows always send the full array, since each row
            // is found at a multiple of the element size. Structured types keep their size because
            // they are packed by row count.
            const SQLLEN v = p.lengths ? p.lengths[0] : 0;
            if (rows == 1 && (v == SQL_COLUMN_IGNORE || v == SQL_NULL_DATA) && !kivc_is_structured(p.type))
                data_length = 0;
            else if (rows == 1 && v == SQL_NTS && kivc_is_variable(p.type))
                data_length = static_cast<std::int32_t>(kivc_nts_bytes(p.data, p.element, p.type));
        }
        rc = synch_a_bound_col(dbc, stmt, i, p.type, p.data, data_length, rows, p.lengths,
                               p.lengths ? length_bytes : 0, p.indicators, p.indicators ? length_bytes : 0);
        // Any code but SQL_SUCCESS stops the upload, SQL_SUCCESS_WITH_INFO too. Columns already
        // sent are not taken back.
        if (rc != SQL_SUCCESS)
            return rc;
    }
    return SQL_SUCCESS;
}

}  // namespace

SQLRETURN synch_bound_columns(client_stmt *stmt, client_dbc *dbc, kivc_upload which,
                              const SQLUSMALLINT *operations)
{
    return synch_columns(stmt, dbc, "synch_bound_columns", which, rows_read{0, operations});
}

SQLRETURN synch_bound_columns_specific_row(client_stmt *stmt, client_dbc *dbc, kivc_upload which,
                                          SQLSETPOSIROW row)
{
    // Checked before any remote call. Row 0 must not get through, because rows_read would take it
    // to mean every row; with a rowset of 10, rows 1 to 10 pass.
    if (row < 1 || row > kivc_column_rows(stmt))
        return kivc_stmt_fail(stmt, "HY107", 0, "Row value out of range");
    return synch_columns(stmt, dbc, "synch_bound_columns_specific_row", which, rows_read{row, nullptr});
}

// ---- statuses and counts ---------------------------------------------------------

SQLRETURN kivc_fetch_row_statuses(client_stmt *stmt, client_dbc *dbc, std::size_t rows, SQLUSMALLINT *dest)
{
    // The size of dest in bytes, passed by address. dest must have room for `rows` entries of two
    // bytes each.
    std::int32_t bytes = 0;
    if (!kivc_item_bytes(rows, sizeof(SQLUSMALLINT), &bytes))
        return kivc_no_memory(stmt);
    return fetch_row_status(dbc->rpc, stmt->peer.remote, &bytes, reinterpret_cast<SQLSMALLINT *>(dest));
}

SQLRETURN fetch_row_status_array(client_stmt *stmt, client_dbc *dbc)
{
    const client_desc *ard = kivc_desc(stmt->ard);
    const client_desc *ird = kivc_desc(stmt->ird);
    // SQLExtendedFetch has a status array and a rowset size of its own, apart from the descriptor
    // fields SQLFetch and SQLFetchScroll use. Array and row count must come from the same pair, or
    // the statuses could run past the end of the array.
    const bool extended = stmt->last_fetch_call == 2;
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg(extended ? "\tExtendedFetch\n" : "\tFetch\n");
    SQLUSMALLINT *dest = extended ? ird->extended_fetch_status : ird->array_status_ptr;
    // A null array is an error here and not a request to skip, so a caller has to make sure one is
    // set.
    if (!dest)
        return kivc_stmt_fail(stmt, "HY000", NATIVE_RECORD,
                              "General error: Inconsistent Row Status Array (fetch_row_status_array)\n");
    const std::int32_t rows = extended ? ard->rowset_size : ard->array_size;
    return kivc_fetch_row_statuses(stmt, dbc, rows > 1 ? static_cast<std::size_t>(rows) : 1, dest);
}

SQLRETURN kivc_fetch_rows_processed(client_dbc *dbc, client_stmt *stmt, SQLULEN *rows, SQLULEN *parameter_sets)
{
    // Received into locals so that the caller's counters stay as they were when the call fails.
    // Either pointer may be null if that count is not wanted.
    SQLULEN fetched = 0, processed = 0;
    const SQLRETURN rc = fetch_rows_processed(dbc->rpc, stmt->peer.remote, &fetched, &processed);
    if (!kivc_ok(rc)) {
        if (kivlog_on(KIVLOG_DIAG))
            log_msg("\tfetch_rows_processed failed with %d\n", rc);
        return rc;
    }
    if (rows)
        *rows = fetched;
    if (parameter_sets)
        *parameter_sets = processed;
    return rc;
}
