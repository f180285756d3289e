// The client's item layout of the two block transfers (bound_items.h).
#include "bound_items.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc_types.h"
#include "text_cells.h"
#include "wire_arrays.h"

namespace qmtest {

namespace {

// Builds the item lists for a block fetch and a block parameter send, and turns a filled fetch
// list back into application values. Shape functions map a C type to its data items. The fetch
// builder allocates zeroed buffers from them, and the reader walks the same list in the same
// order, so it must be given the records and row count used to build it. The send builder copies
// or packs values into buffers of its own. In both directions, places ties a record or parameter
// index to its run of items.
constexpr std::int32_t BYTES = RPC_ARG_BLOCK, S16 = RPC_ARG_INT16, S32 = RPC_ARG_INT32, S64 = RPC_ARG_INT64;
constexpr std::int32_t A16 = RPC_ARG_INT16_ARRAY, A32 = RPC_ARG_INT32_ARRAY, A64 = RPC_ARG_INT64_ARRAY;
constexpr std::int32_t FLOATS = RPC_ARG_FLOAT_ARRAY, DOUBLES = RPC_ARG_DOUBLE_ARRAY;
constexpr std::int32_t SQLLENS = RPC_ARG_SQLLEN_ARRAY, SQLULENS = RPC_ARG_SQLULEN_ARRAY;

bool is_short(SQLSMALLINT t) { return t == SQL_C_SHORT || t == SQL_C_SSHORT || t == SQL_C_USHORT; }
bool is_long(SQLSMALLINT t) { return t == SQL_C_LONG || t == SQL_C_SLONG || t == SQL_C_ULONG; }
bool is_bigint(SQLSMALLINT t) { return t == SQL_C_SBIGINT || t == SQL_C_UBIGINT; }
bool is_date(SQLSMALLINT t) { return t == SQL_C_DATE || t == SQL_C_TYPE_DATE; }
bool is_time(SQLSMALLINT t) { return t == SQL_C_TIME || t == SQL_C_TYPE_TIME; }
bool is_stamp(SQLSMALLINT t) { return t == SQL_C_TIMESTAMP || t == SQL_C_TYPE_TIMESTAMP; }
// Relies on the interval codes forming one contiguous run between these two ends.
bool is_interval(SQLSMALLINT t) { return t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }
bool year_month(SQLSMALLINT t)
{
    // Named one by one because the year-to-month code is not adjacent to the year and month codes.
    return t == SQL_C_INTERVAL_YEAR || t == SQL_C_INTERVAL_MONTH || t == SQL_C_INTERVAL_YEAR_TO_MONTH;
}
bool structured(SQLSMALLINT t)
{
    return t == SQL_C_NUMERIC || t == SQL_C_GUID || is_date(t) || is_time(t) || is_stamp(t) || is_interval(t);
}

// A row count of 0 is treated as a single row, so sizes computed from it are never zero for lack
// of rows.
std::int64_t rows_of(SQLULEN rows) { return rows ? static_cast<std::int64_t>(rows) : 1; }

RpcWvItem empty_item(std::int32_t kind = BYTES) { return {nullptr, 0, kind}; }

}  // namespace

void *wv_items::buffer(std::size_t n)
{
    // A request for 0 bytes still gets one byte, so the pointer is non-null. Each buffer is its
    // own allocation, so pointers already stored in items stay valid when owned_ grows or the
    // object is moved.
    owned_.emplace_back(new unsigned char[n ? n : 1]());
    return owned_.back().get();
}

std::size_t element_bytes(SQLSMALLINT c_type, SQLLEN octet_length)
{
    // A positive size from get_type_len wins over the caller's octet length; otherwise the octet
    // length is used, with negative values clamped to 0.
    const SQLLEN fixed = get_type_len(c_type, octet_length, 0);
    return static_cast<std::size_t>(fixed > 0 ? fixed : std::max<SQLLEN>(octet_length, 0));
}

std::vector<item_shape> column_data_shape(SQLSMALLINT t, SQLLEN octet_length, SQLULEN rows)
{
    // Row counts 0 and 1 select the scalar kinds for the integer types. Every other type keeps the
    // same kind whatever the row count.
    const bool one = rows < 2;
    if (is_short(t))
        return {{one ? S16 : A16, 2}};
    if (is_long(t))
        return {{one ? S32 : A32, 4}};
    if (is_bigint(t))
        return {{one ? S64 : A64, 8}};
    if (t == SQL_C_FLOAT)
        return {{FLOATS, 4}};
    if (t == SQL_C_DOUBLE)
        return {{DOUBLES, 8}};
    if (t == SQL_C_NUMERIC)
        return {{BYTES, 19}};
    // A date is split into 2 + 4 bytes per row, so three rows need items of 6 and 12 bytes.
    if (is_date(t))
        return {{A16, 2}, {A16, 4}};
    if (is_time(t))
        return {{A16, 6}};
    if (is_stamp(t))
        return {{A16, 2}, {A16, 10}, {A32, 4}};
    // Year-month intervals need 8 bytes of 32-bit data per row, the other intervals 20. On the
    // parameter side it is 20 for all of them.
    if (is_interval(t))
        return {{A16, 4}, {A32, year_month(t) ? 8 : 20}};
    if (t == SQL_C_GUID)
        return {{A32, 4}, {A16, 4}, {BYTES, 8}};
    return {{BYTES, static_cast<std::int32_t>(element_bytes(t, octet_length))}};
}

std::vector<item_shape> parameter_data_shape(SQLSMALLINT t, SQLLEN octet_length, SQLULEN)
{
    // Unlike the column side, a single integer row still travels as an array here, which is why
    // the row count is unused.
    if (is_short(t))
        return {{A16, 2}};
    if (is_long(t))
        return {{A32, 4}};
    if (is_bigint(t))
        return {{A64, 8}};
    if (t == SQL_C_BIT)
        return {{BYTES, 1}};
    if (t == SQL_C_FLOAT || t == SQL_C_DOUBLE)
        return {{BYTES, text_cells::CELL_BYTES}};
    if (t == SQL_C_NUMERIC)
        return {{BYTES, 19}};
    if (is_date(t))
        return {{A16, 2}, {A16, 4}};
    if (is_time(t))
        return {{A16, 6}};
    // The 10-byte item comes first here, whereas a column has the 2-byte item first. The order has
    // to match the arrays pack_timestamps returns, since paramswv_items pairs them by position.
    if (is_stamp(t))
        return {{A16, 10}, {A16, 2}, {A32, 4}};
    // Also the reverse of the column order: 32-bit data first, then the 16-bit data.
    if (is_interval(t))
        return {{A32, 20}, {A16, 4}};
    return {{BYTES, static_cast<std::int32_t>(element_bytes(t, octet_length))}};
}

wv_items colswv_items(const std::vector<bound_spec> &records, SQLULEN rows)
{
    wv_items w;
    const std::int64_t n = rows_of(rows);
    const auto length_bytes = static_cast<std::int32_t>(n * static_cast<std::int64_t>(sizeof(SQLLEN)));
    for (const bound_spec &b : records) {
        // The start is noted before anything is pushed; the count is taken from the growth of the
        // list afterwards, so it stays right however many items the type needs.
        wv_items::place at{w.items.size(), 0};
        if (b.c_type == 0 || (!b.data && !b.lengths && !b.separate_indicators)) {
            w.items.push_back(empty_item());
            w.items.push_back(empty_item());
        } else {
            w.items.push_back(b.lengths ? RpcWvItem{w.buffer(static_cast<std::size_t>(length_bytes)), length_bytes,
                                                    SQLLENS}
                                        : RpcWvItem{nullptr, 0, SQLLENS});
            if (b.separate_indicators)
                w.items.push_back({w.buffer(static_cast<std::size_t>(length_bytes)), length_bytes, SQLULENS});
            const std::vector<item_shape> shape = column_data_shape(b.c_type, b.octet_length, rows);
            if (!b.data) {
                // Without a data buffer there is one empty item, even for types that otherwise use
                // two or three. Structured types mark it as a block, the rest keep their usual
                // kind.
                w.items.push_back(empty_item(structured(b.c_type) ? BYTES : shape[0].kind));
            } else {
                for (const item_shape &s : shape) {
                    // For three timestamp rows this gives items of 6, 30 and 12 bytes.
                    const auto bytes = static_cast<std::int32_t>(n * s.row_bytes);
                    w.items.push_back({w.buffer(static_cast<std::size_t>(bytes)), bytes, s.kind});
                }
            }
        }
        at.count = w.items.size() - at.first;
        w.places.push_back(at);
    }
    return w;
}

bool colswv_values(const wv_items &w, const std::vector<bound_spec> &records, std::size_t record, SQLULEN rows,
                   app_values *out)
{
    const bound_spec &b = records[record];
    const std::size_t n = static_cast<std::size_t>(rows_of(rows));
    const std::size_t element = element_bytes(b.c_type, b.octet_length);
    // Outputs are sized and zeroed first, so whatever the items don't supply reads as 0, also
    // after an early return. Data gets at least one byte per row, even when the element size is 0.
    out->lengths.assign(n, 0);
    out->indicators.assign(n, 0);
    out->data.assign(n * std::max<std::size_t>(element, 1), 0);
    const RpcWvItem *it = &w.items[w.places[record].first];
    const auto take_lengths = [n](const RpcWvItem &item, std::vector<SQLLEN> &into) {
        // A null or empty item leaves the zeros in place, and the copy is capped at n entries.
        if (item.data && item.length > 0)
            std::memcpy(into.data(), item.data, std::min<std::size_t>(item.length, n * sizeof(SQLLEN)));
    };
    take_lengths(*it, out->lengths);
    if (b.separate_indicators)
        take_lengths(*++it, out->indicators);
    else
        out->indicators = out->lengths;
    // Steps to the first data item, past one or two leading items depending on whether the
    // indicators had their own.
    ++it;
    if (!b.data)
        return true;
    const std::vector<item_shape> shape = column_data_shape(b.c_type, b.octet_length, rows);
    // The unpack routines need every array in full, so a short item fails here. With three
    // timestamp rows, an item of 20 bytes where 30 are needed returns false.
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (structured(b.c_type) && it[i].length < static_cast<std::int64_t>(n) * shape[i].row_bytes)
            return false;
    const auto c = static_cast<std::int32_t>(n);
    unsigned char *d = out->data.data();
    if (is_date(b.c_type))
        return unpack_dates(nullptr, d, c, it[0].data, it[0].length, it[1].data, it[1].length) == 0;
    if (is_time(b.c_type))
        return unpack_times(nullptr, d, c, it[0].data, it[0].length) == 0;
    if (is_stamp(b.c_type))
        return unpack_timestamps(nullptr, d, c, it[0].data, it[0].length, it[1].data, it[1].length, it[2].data,
                                 it[2].length) == 0;
    if (b.c_type == SQL_C_NUMERIC)
        return unpack_numerics(nullptr, d, c, it[0].data, it[0].length) == 0;
    if (is_interval(b.c_type))
        return unpack_intervals(nullptr, d, c, it[0].data, it[0].length, it[1].data, it[1].length) == 0;
    if (b.c_type == SQL_C_GUID)
        return unpack_guids(nullptr, d, c, it[0].data, it[0].length, it[1].data, it[1].length, it[2].data,
                            it[2].length) == 0;
    // Plain types are already in application layout and are copied as they are. A shorter item is
    // accepted, and the rest of the data stays zero.
    if (it[0].data && it[0].length > 0)
        std::memcpy(d, it[0].data, std::min<std::size_t>(it[0].length, out->data.size()));
    return true;
}

namespace {

// The byte length of a single-row text, binary or other parameter.
std::int32_t single_parameter_bytes(const bound_spec &b, const app_values &v)
{
    const SQLLEN fixed = get_type_len(b.c_type, b.octet_length, 0);
    if (fixed > 0)
        return static_cast<std::int32_t>(fixed);
    // Counts up to the first zero byte and adds one for the terminator: "abc" gives 4. When no
    // terminator is found the result is one more than the data size, which the caller cuts back.
    const auto text = [&] {
        return static_cast<std::int32_t>(
                   strnlen(reinterpret_cast<const char *>(v.data.data()), v.data.size())) +
               1;
    };
    if (v.indicators.empty())
        return text();
    const SQLLEN ind = v.indicators[0];
    // The indicator holds the length without terminator, so character data gets one more byte: 5
    // becomes 6. Other types use it unchanged.
    if (ind > 0)
        return static_cast<std::int32_t>(ind + (b.c_type == SQL_C_CHAR ? 1 : 0));
    // Zero has two meanings. In a shared buffer it is an empty value, leaving just the terminator
    // for character data. With separate indicators it says the value is not null, and the length
    // comes from the lengths array.
    if (ind == 0) {
        if (!b.separate_indicators)
            return b.c_type == SQL_C_CHAR ? 1 : 0;
        return static_cast<std::int32_t>(v.lengths.empty() ? 0 : v.lengths[0]);
    }
    if (ind == SQL_NTS)
        return text();
    // Other negative indicators, SQL_NULL_DATA among them, send no data bytes.
    return 0;
}

// Keeps a pack routine's array until the items go.
void *kept(wv_items *w, void *packed, std::int32_t bytes)
{
    // Takes ownership of packed, which must come from malloc because it is released with free. A
    // null array yields a zeroed buffer instead.
    void *copy = w->buffer(static_cast<std::size_t>(bytes));
    if (packed)
        std::memcpy(copy, packed, static_cast<std::size_t>(bytes));
    std::free(packed);
    return copy;
}

}  // namespace

bool paramswv_items(const std::vector<bound_spec> &params, const std::vector<app_values> &values, SQLULEN rows,
                    wv_items *w)
{
    const std::int64_t n = rows_of(rows);
    const auto length_bytes = static_cast<std::int32_t>(n * static_cast<std::int64_t>(sizeof(SQLLEN)));
    const auto c = static_cast<std::int32_t>(n);
    for (std::size_t p = 0; p < params.size(); ++p) {
        const bound_spec &b = params[p];
        const app_values &v = values[p];
        wv_items::place at{w->items.size(), 0};
        // An output-only parameter still records a place with count 0, so that places keeps the
        // same index as params.
        if (b.io_type != SQL_PARAM_INPUT && b.io_type != SQL_PARAM_INPUT_OUTPUT) {
            w->places.push_back(at);
            continue;
        }
        const auto lengths_item = [&](const std::vector<SQLLEN> &a, bool given, std::int32_t kind) {
            if (!given || a.empty())
                return RpcWvItem{nullptr, 0, kind};
            void *copy = w->buffer(static_cast<std::size_t>(length_bytes));
            // Fewer entries than rows leave the remaining ones zero; extra entries are ignored.
            std::memcpy(copy, a.data(), std::min<std::size_t>(length_bytes, a.size() * sizeof(SQLLEN)));
            return RpcWvItem{copy, length_bytes, kind};
        };
        // The kinds are swapped compared with a column: lengths go as SQLULEN, indicators as
        // SQLLEN. Both items are always present, and without separate indicators the second one is
        // another copy of the lengths.
        w->items.push_back(lengths_item(v.lengths, b.lengths, SQLULENS));
        w->items.push_back(lengths_item(b.separate_indicators ? v.indicators : v.lengths,
                                        b.lengths || b.separate_indicators, SQLLENS));
        const SQLSMALLINT t = b.c_type;
        const void *src = v.data.data();
        if (!b.data) {
            w->items.push_back(empty_item());
        } else if (t == SQL_C_FLOAT || t == SQL_C_DOUBLE) {
            // One fixed-size cell per row, so row i starts at i * CELL_BYTES. The source must hold
            // n densely packed values of 4 or 8 bytes.
            auto *cells = static_cast<char *>(w->buffer(static_cast<std::size_t>(n) * text_cells::CELL_BYTES));
            for (std::int64_t i = 0; i < n; ++i) {
                double value;
                if (t == SQL_C_FLOAT) {
                    float f;
                    // Copied bytewise because the byte vector holds no float objects to read
                    // through a pointer.
                    std::memcpy(&f, v.data.data() + i * 4, 4);
                    value = f;
                } else {
                    std::memcpy(&value, v.data.data() + i * 8, 8);
                }
                text_cells::format_cell(cells + i * text_cells::CELL_BYTES, value);
            }
            w->items.push_back({cells, c * text_cells::CELL_BYTES, BYTES});
        } else if (structured(t) && t != SQL_C_GUID) {
            void *a = nullptr, *bb = nullptr, *cc = nullptr;
            std::int32_t sa = 0, sb = 0, sc = 0;
            int rc = 0;
            if (t == SQL_C_NUMERIC)
                rc = pack_numerics(nullptr, src, c, &a, &sa, 0);
            else if (is_date(t))
                rc = pack_dates(nullptr, src, c, &a, &sa, &bb, &sb, 0);
            else if (is_time(t))
                rc = pack_times(nullptr, src, c, &a, &sa, 0);
            else if (is_stamp(t))
                rc = pack_timestamps(nullptr, src, c, &a, &sa, &bb, &sb, &cc, &sc, 0);
            else
                rc = pack_intervals(nullptr, src, c, &a, &sa, &bb, &sb, 0);
            const std::vector<item_shape> shape = parameter_data_shape(t, b.octet_length, rows);
            void *arrays[3] = {a, bb, cc};
            const std::int32_t sizes[3] = {sa, sb, sc};
            // Runs before rc is checked, so that arrays a failing pack routine did allocate are
            // still freed by kept. On failure the items remain in the list, but the parameter gets
            // no place.
            for (std::size_t i = 0; i < shape.size(); ++i)
                w->items.push_back({kept(w, arrays[i], sizes[i]), sizes[i], shape[i].kind});
            if (rc != 0)
                return false;
        } else {
            const std::vector<item_shape> shape = parameter_data_shape(t, b.octet_length, rows);
            // Integers and bits take rows times width: three SQL_C_LONG rows make 12 bytes.
            // Several block rows take the octet length each, so three rows of 10 make 30. A single
            // block row is sized from its indicator instead.
            std::int64_t bytes = shape[0].kind == BYTES && t != SQL_C_BIT
                                     ? (n > 1 ? n * std::max<SQLLEN>(b.octet_length, 0) : single_parameter_bytes(b, v))
                                     : n * shape[0].row_bytes;
            // Keeps the copy within the supplied data, for example when text had no terminator and
            // its computed length is one too many.
            bytes = std::min<std::int64_t>(bytes, static_cast<std::int64_t>(v.data.size()));
            void *copy = w->buffer(static_cast<std::size_t>(bytes));
            std::memcpy(copy, v.data.data(), static_cast<std::size_t>(bytes));
            w->items.push_back({copy, static_cast<std::int32_t>(bytes), shape[0].kind});
        }
        at.count = w->items.size() - at.first;
        w->places.push_back(at);
    }
    return true;
}

}  // namespace qmtest
