// The client's transfers of bound columns and parameters and its block
// cache against the server program started standalone in the sandbox: the
// client's records made by the driver's own allocation, the link opened and
// the remote connection made through the generated stubs (as the connect
// code will), binding through the driver's workers, executing and fetching
// through the stubs and the transfer and cache routines in the order the
// entry points call them. What arrives must equal what the driver manager
// gives a direct application, byte for byte; call counts come from the
// client's RPC trace, which the serving process switches on (QMRPC=c).
#include <fcntl.h>

#include <clocale>

#include "rpc_trace_count.h"
#include "text_cells.h"
#include "transfer_fixture.h"

namespace {

using namespace transfer_test;

// Renders n bytes as lower-case hex for the failure messages of the byte comparisons, two digits a
// byte, so 00 ff 80 reads "00ff80". With n zero it returns an empty string and p is not read.
std::string qmtest_hex(const void *p, std::size_t n)
{
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to unsigned char matters: a plain char of 0x80 may be negative and would be
        // widened to ffffff80, which does not fit the two digits meant here. Four bytes of b hold
        // the two digits and the terminator.
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
        out += b;
    }
    return out;
}


// ---- the application's bound buffers in the three layouts -------------------------------

enum class layout { column_wise, row_wise, with_offset };
// Names the layout in the SCOPED_TRACE text, so that a failure in one of the nested loops shows
// which combination was running.
const char *layout_name(layout l)
{
    return l == layout::column_wise ? "column-wise" : l == layout::row_wise ? "row-wise" : "offset";
}

// rows rows of one column or parameter: values `element` bytes each, an
// octet length and an indicator per row; bound at data_bound / len_bound /
// ind_bound, with BIND_TYPE `stride` and the bind offset `offset`.
struct app_arrays {
    // element is the size of one value, slot the same size rounded up to a multiple of 8.
    // Row-wise, slot is the space the value takes in front of its two SQLLENs; in the other
    // layouts it only sizes the allocation, as values there follow each other at element bytes.
    std::size_t rows, element, slot;
    // stride stays 0 unless the layout is row-wise, and step() takes 0 to mean that each array
    // advances by its own item size. offset stays 0 unless the layout is with_offset. Tests hand
    // the driver the address of offset itself, so the object must outlive the executes and fetches
    // that use it.
    SQLLEN stride = 0, offset = 0;
    std::vector<unsigned char> mem;
    // Byte positions in mem of the first row's value, length and indicator, before the bind offset
    // is added. data_at stays 0 in all three layouts.
    std::size_t data_at = 0, len_at = 0, ind_at = 0;

    app_arrays(layout how, std::size_t rows, std::size_t element) : rows(rows), element(element)
    {
        // Rounding up to 8 keeps the SQLLEN that follows a row-wise value aligned: a 6-byte date
        // gets a slot of 8, a 16-byte text keeps 16.
        slot = (element + 7) / 8 * 8;
        if (how == layout::row_wise) {
            // One row is the value's slot, then the length, then the indicator, 8 bytes each. For
            // a 2-byte short that is a stride of 24 with the length at 8 and the indicator at 16,
            // so 7 rows take 168 bytes.
            stride = static_cast<SQLLEN>(slot + 16);
            mem.assign(rows * static_cast<std::size_t>(stride), 0);
            len_at = slot;
            ind_at = slot + 8;
        } else {
            // The offset layout is the column-wise one moved 64 bytes into the buffer. The
            // addresses bound are still those at the front, so a driver that forgot the offset
            // would work on the unused first 64 bytes and the comparisons would show it.
            const std::size_t shift = how == layout::with_offset ? 64 : 0;
            offset = static_cast<SQLLEN>(shift);
            mem.assign(shift + rows * slot + 16 * rows + 16, 0);
            // The values lie packed at element bytes a row, and the length array starts at the
            // next multiple of 8. Seven 6-byte dates end at 42, so the lengths start at 48 and the
            // indicators at 48 + 56 = 104. The allocation is counted in whole slots and therefore
            // covers this end plus the offset.
            len_at = (rows * element + 7) / 8 * 8;
            ind_at = len_at + rows * 8;
        }
    }
    // per is the item size of the array being walked: element for values, 8 for lengths and
    // indicators. A row-wise stride overrides it, since all three then advance by the whole row.
    std::size_t step(std::size_t per) const { return stride ? static_cast<std::size_t>(stride) : per; }
    // Here and in len() and ind() the offset is included, so these give the place where the driver
    // is expected to read or write. The _bound() functions below leave it out, and mixing the two
    // up would count the offset twice or not at all.
    unsigned char *data(std::size_t r) { return mem.data() + data_at + r * step(element) + offset; }
    SQLLEN *len(std::size_t r) { return reinterpret_cast<SQLLEN *>(mem.data() + len_at + r * step(8) + offset); }
    SQLLEN *ind(std::size_t r) { return reinterpret_cast<SQLLEN *>(mem.data() + ind_at + r * step(8) + offset); }
    // What the application binds: the first row's addresses without the offset.
    void *data_bound() { return mem.data() + data_at; }
    // In the row-wise layout this points into the first row, just behind its value, and not at a
    // separate array. The driver finds the next length by adding the stride.
    SQLLEN *len_bound() { return reinterpret_cast<SQLLEN *>(mem.data() + len_at); }
    SQLLEN *ind_bound() { return reinterpret_cast<SQLLEN *>(mem.data() + ind_at); }
};

// ---- one C type of the round trip -------------------------------------------------------

struct type_case {
    // Goes into the trace text only; no choice depends on it.
    const char *name;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    const char *column;     // SQLite column type
    const char *pg_column;  // PostgreSQL column type; none: not tried there
    // Zero for the fixed-size types, whose C type alone determines how many bytes are transferred.
    // For text it includes the terminator.
    SQLLEN buffer;       // BufferLength (text and binary)
    // The distance between two values in a column-wise array. For text and binary it equals
    // buffer, because a driver steps through such an array by BufferLength.
    std::size_t element;
    // Passed as ColumnSize when the parameter is bound: the characters or bytes of text and
    // binary, the display length of dates and times (10 for a date, 8 for a time, 19 for a
    // timestamp without a fraction), and 0 for the numbers.
    SQLULEN column_size;
    // Row r's value into out; its octet length (SQL_NTS for a text that ends in its terminator).
    SQLLEN (*fill)(std::size_t r, unsigned char *out);
};

// Stores a fixed-size value and returns its size, which serves as the octet length of the row.
// Callers name T explicitly where the expression's own type is wider, because T decides how many
// bytes are written: put<short> writes 2 even though the arithmetic was done in size_t.
template <typename T>
SQLLEN put(unsigned char *out, T v)
{
    // Copied by bytes because out points into a raw byte buffer; a store through a cast pointer
    // would depend on its alignment and effective type.
    std::memcpy(out, &v, sizeof v);
    return sizeof v;
}

// The types the round trip runs through, each with a generator that gives different values for
// different rows, so a row delivered to the wrong place is noticed. Several choose values near a
// limit of the type: -100 for a signed byte, 200 for an unsigned one, 60000 for an unsigned short,
// 4000000000 for an unsigned long. Reading one of those with the wrong signedness changes the
// value. Floating values are multiples of a quarter, exact in binary, which lets them be compared
// byte for byte.
const type_case type_cases[] = {
    {"char", SQL_C_CHAR, SQL_VARCHAR, "varchar(16)", "varchar(16)", 16, 16, 16,
     [](std::size_t r, unsigned char *o) -> SQLLEN {
         // Text lengths differ between neighbours: row 1 is "text 1-odd" with 10 characters, row 2
         // is "text 2-e" with 8. Both stay below the 16 bytes of the buffer with the terminator.
         const int n = std::snprintf(reinterpret_cast<char *>(o), 16, "text %zu-%s", r, r % 2 ? "odd" : "e");
         // Row 0 leaves the length to the terminator and the other rows give it in bytes, so one
         // parameter set mixes both ways of stating a length.
         return r == 0 ? SQL_NTS : n;
     }},
    {"binary", SQL_C_BINARY, SQL_VARBINARY, "blob", nullptr, 8, 8, 8,
     [](std::size_t r, unsigned char *o) -> SQLLEN {
         // The zero in the second place would end the value if it were handled as text, and 0xff
         // and 0x80 would suffer from a character conversion.
         const unsigned char b[8] = {static_cast<unsigned char>(r), 0, 0xff, 0x80, 1, 2, 3, 4};
         std::memcpy(o, b, 8);
         // Lengths run 4, 5, 6, 7, 8, 4, 5 over the seven rows, while all 8 bytes are written. The
         // bytes beyond the length must not take part in the comparison, and round_trip leaves
         // them out.
         return static_cast<SQLLEN>(4 + r % 5);
     }},
    {"bit", SQL_C_BIT, SQL_BIT, "integer", nullptr, 0, 1, 0,
     [](std::size_t r, unsigned char *o) { return put<unsigned char>(o, r % 2); }},
    {"tinyint", SQL_C_TINYINT, SQL_TINYINT, "integer", nullptr, 0, 1, 0,
     [](std::size_t r, unsigned char *o) { return put<signed char>(o, static_cast<signed char>(3 - r * 7)); }},
    {"stinyint", SQL_C_STINYINT, SQL_TINYINT, "integer", nullptr, 0, 1, 0,
     [](std::size_t r, unsigned char *o) { return put<signed char>(o, static_cast<signed char>(-100 + r)); }},
    {"utinyint", SQL_C_UTINYINT, SQL_INTEGER, "integer", nullptr, 0, 1, 0,
     [](std::size_t r, unsigned char *o) { return put<unsigned char>(o, static_cast<unsigned char>(200 + r)); }},
    {"short", SQL_C_SHORT, SQL_SMALLINT, "integer", "smallint", 0, 2, 0,
     [](std::size_t r, unsigned char *o) { return put<short>(o, static_cast<short>(-1000 * r - 1)); }},
    {"sshort", SQL_C_SSHORT, SQL_SMALLINT, "integer", nullptr, 0, 2, 0,
     [](std::size_t r, unsigned char *o) { return put<short>(o, static_cast<short>(1000 * r + 7)); }},
    {"ushort", SQL_C_USHORT, SQL_INTEGER, "integer", nullptr, 0, 2, 0,
     [](std::size_t r, unsigned char *o) { return put<unsigned short>(o, static_cast<unsigned short>(60000 + r)); }},
    {"long", SQL_C_LONG, SQL_INTEGER, "integer", "integer", 0, 4, 0,
     [](std::size_t r, unsigned char *o) { return put<std::int32_t>(o, static_cast<std::int32_t>(-100000 * r - 3)); }},
    {"slong", SQL_C_SLONG, SQL_INTEGER, "integer", nullptr, 0, 4, 0,
     [](std::size_t r, unsigned char *o) { return put<std::int32_t>(o, static_cast<std::int32_t>(2000000000 + r)); }},
    {"ulong", SQL_C_ULONG, SQL_BIGINT, "integer", nullptr, 0, 4, 0,
     [](std::size_t r, unsigned char *o) { return put<std::uint32_t>(o, static_cast<std::uint32_t>(4000000000u + r)); }},
    {"sbigint", SQL_C_SBIGINT, SQL_BIGINT, "integer", "bigint", 0, 8, 0,
     [](std::size_t r, unsigned char *o) { return put<std::int64_t>(o, -(std::int64_t{1} << 40) * static_cast<std::int64_t>(r + 1)); }},
    {"ubigint", SQL_C_UBIGINT, SQL_BIGINT, "integer", nullptr, 0, 8, 0,
     [](std::size_t r, unsigned char *o) { return put<std::uint64_t>(o, (std::uint64_t{1} << 41) + r); }},
    {"float", SQL_C_FLOAT, SQL_REAL, "real", nullptr, 0, 4, 0,
     [](std::size_t r, unsigned char *o) { return put<float>(o, 1.5f + static_cast<float>(r) / 4); }},
    {"double", SQL_C_DOUBLE, SQL_DOUBLE, "double", "float8", 0, 8, 0,
     [](std::size_t r, unsigned char *o) { return put<double>(o, 0.25 + static_cast<double>(r) * 1e10); }},
    {"date", SQL_C_DATE, SQL_TYPE_DATE, "date", nullptr, 0, 6, 10,
     [](std::size_t r, unsigned char *o) {
         // Year, month and day all move with r, from 2020-01-10 to 2026-07-16, so fields that were
         // swapped or taken from another row give a different date.
         return put(o, SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(2020 + r), static_cast<SQLUSMALLINT>(1 + r),
                                       static_cast<SQLUSMALLINT>(10 + r)});
     }},
    {"type_date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, "date", "date", 0, 6, 10,
     [](std::size_t r, unsigned char *o) {
         // Counts down from 31 December 1999 and reaches the 25th in row 6, so it stays valid for
         // the rows of the matrix.
         return put(o, SQL_DATE_STRUCT{1999, 12, static_cast<SQLUSMALLINT>(31 - r)});
     }},
    {"time", SQL_C_TIME, SQL_TYPE_TIME, "time", nullptr, 0, 6, 8,
     [](std::size_t r, unsigned char *o) {
         return put(o, SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(1 + r), static_cast<SQLUSMALLINT>(2 + r), 59});
     }},
    {"type_time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, "time", nullptr, 0, 6, 8,
     [](std::size_t r, unsigned char *o) {
         return put(o, SQL_TIME_STRUCT{23, static_cast<SQLUSMALLINT>(r), static_cast<SQLUSMALLINT>(r * 3)});
     }},
    {"timestamp", SQL_C_TIMESTAMP, SQL_TYPE_TIMESTAMP, "timestamp", nullptr, 0, 16, 19,
     [](std::size_t r, unsigned char *o) {
         // The fraction is 0 because the column size of 19 has no room for one; a value with a
         // fraction would not come back as it was sent.
         return put(o, SQL_TIMESTAMP_STRUCT{2021, 2, 3, 4, 5, static_cast<SQLUSMALLINT>(6 + r), 0});
     }},
    {"type_timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, "timestamp", "timestamp", 0, 16, 19,
     [](std::size_t r, unsigned char *o) {
         return put(o, SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(1990 + r), 7, 8, 9, 10, 11, 0});
     }},
};

// round_trip advances by whole sets, so the array size must divide this number. Seven is prime,
// which leaves 1 and 7, the two sizes the tests use.
constexpr std::size_t matrix_rows = 7;
// Not row 0, which carries the SQL_NTS text. With an array of 1 the NULL is a set of its own; with
// 7 it stands between values, where a wrong step would move it to a neighbour.
constexpr std::size_t null_row = 1;

// ---- the fixture ------------------------------------------------------------------------------

class ClientTransfer : public transfer_test::bridge_fixture {
public:
    // A separate indicator array for column c, on both sides (as
    // SQLSetDescField of SQL_DESC_INDICATOR_PTR will set it).
    void separate_indicators(client_stmt *s, int c, SQLLEN *indicators)
    {
        // The client and the server each hold a descriptor, and both have to know of the separate
        // array. The real address is stored in the client's record, which is indexed by the column
        // number itself; the remote side gets a plain 1 meaning that a pointer is set, since an
        // address of this process means nothing there. Call it after SQLBindCol, whose record it
        // changes.
        client_desc *ard = static_cast<client_desc *>(s->ard);
        ard->records[c].indicator_ptr = indicators;
        ASSERT_EQ(sql_set_desc_field_integer(dbc_->rpc, ard->remote, static_cast<SQLSMALLINT>(c),
                                             SQL_DESC_INDICATOR_PTR, 1, SQL_IS_POINTER),
                  SQL_SUCCESS);
    }

protected:
    // array must be a divisor of matrix_rows. Pass separate as true only where the driver writes
    // lengths and indicators to different arrays. The function uses ASSERT, which leaves just this
    // function, so a caller in a loop has to look at HasFatalFailure() afterwards.
    void round_trip(const type_case &t, const char *column, layout how, std::size_t array, bool separate,
                    const std::string &table);
};

// ---- the round trip -----------------------------------------------------------------------


// Inserted as parameter sets of c.array rows (row null_row NULL) into a
// fresh table with a column of the given type, read back in rowsets of the
// same size and layout: each row as the direct application reads it, and
// that the value sent.
void ClientTransfer::round_trip(const type_case &t, const char *column, layout how, std::size_t array, bool separate,
                                const std::string &table)
{
    // A run that stopped at a failed ASSERT does not reach the DROP at the end, so a leftover
    // table of the same name is removed first.
    ASSERT_TRUE(direct_->exec("DROP TABLE IF EXISTS " + table));
    ASSERT_TRUE(direct_->exec("CREATE TABLE " + table + " (v " + column + ")"));

    client_stmt *in = statement();
    app_arrays p(how, array, t.element);
    ASSERT_EQ(set_attr(in, SQL_ATTR_PARAMSET_SIZE, array), SQL_SUCCESS);
    if (how == layout::row_wise) {
        // The stride replaces the column-wise default. It is needed for an array of 1 too only in
        // the sense that the setting is then exercised; with 7 rows it decides where rows 1 to 6
        // are read.
        ASSERT_EQ(set_attr(in, SQL_ATTR_PARAM_BIND_TYPE, static_cast<std::uintptr_t>(p.stride)), SQL_SUCCESS);
    }
    if (how == layout::with_offset) {
        // The driver gets the address of p.offset, not its value, and reads the offset through it
        // when the statement executes. p therefore has to stay alive until the statement is freed.
        ASSERT_EQ(kiv_SQLSetStmtAttr(in, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &p.offset, 0), SQL_SUCCESS);
    }
    ASSERT_EQ(kiv_SQLBindParameter(in, 1, SQL_PARAM_INPUT, t.c_type, t.sql_type, t.column_size, 0, p.data_bound(),
                                   t.buffer, p.len_bound()),
              SQL_SUCCESS)
        << first_message(in);
    // Prepared once and executed once per set: seven times with an array of 1, once with an array
    // of 7. The bound addresses stay the same, and the loop below refills the buffers between
    // executes, so the client must collect the values anew each time.
    ASSERT_EQ(prepare(in, "INSERT INTO " + table + " VALUES (?)"), SQL_SUCCESS);
    std::vector<unsigned char> sent(matrix_rows * t.element, 0);
    for (std::size_t base = 0; base < matrix_rows; base += array) {
        for (std::size_t r = 0; r < array; ++r) {
            // With an array of 1 the same place is filled seven times. Clearing it keeps the tail
            // of a longer text, such as "text 1-odd", from staying behind the shorter "text 2-e"
            // in the buffer and in the copy kept in sent.
            std::memset(p.data(r), 0, t.element);
            *p.len(r) = t.fill(base + r, p.data(r));
            // Kept under the row's number in the whole table, not in the set, because the
            // parameter buffer is overwritten by the next set. The NULL row's bytes are recorded
            // as well but are not compared later.
            std::memcpy(&sent[(base + r) * t.element], p.data(r), t.element);
            if (base + r == null_row)
                *p.len(r) = SQL_NULL_DATA;
        }
        ASSERT_EQ(execute(in), SQL_SUCCESS) << first_message(in);
    }
    ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, in), SQL_SUCCESS);

    // The direct application reads with the same rowset size (a driver may
    // lay out its arrays its own way: the SQLite driver's REAL arrays take
    // 8 bytes a row), and one row at a time for the values themselves.
    std::vector<unsigned char> direct_data, single_data;
    std::vector<SQLLEN> direct_lengths, single_lengths;
    const std::string query = "SELECT v FROM " + table;
    direct_->fetch_all(query, t.c_type, t.buffer, t.element, array, &direct_data, &direct_lengths);
    direct_->fetch_all(query, t.c_type, t.buffer, t.element, 1, &single_data, &single_lengths);
    ASSERT_EQ(direct_lengths.size(), matrix_rows);
    // Lengths must not depend on the rowset size. This is checked before they are used, since
    // direct_lengths is the yardstick for both the single-row and the array comparison below.
    ASSERT_EQ(single_lengths, direct_lengths);

    client_stmt *out = statement();
    app_arrays a(how, array, t.element);
    ASSERT_EQ(set_attr(out, SQL_ATTR_ROW_ARRAY_SIZE, array), SQL_SUCCESS);
    if (how == layout::row_wise) {
        ASSERT_EQ(set_attr(out, SQL_ATTR_ROW_BIND_TYPE, static_cast<std::uintptr_t>(a.stride)), SQL_SUCCESS);
    }
    if (how == layout::with_offset) {
        ASSERT_EQ(kiv_SQLSetStmtAttr(out, SQL_ATTR_ROW_BIND_OFFSET_PTR, &a.offset, 0), SQL_SUCCESS);
    }
    // The same pointer acts as length and indicator. When separate is set, the call below
    // redirects the indicator to its own array, and a.len() then carries the length alone.
    ASSERT_EQ(kiv_SQLBindCol(out, 1, t.c_type, a.data_bound(), t.buffer, a.len_bound(), 0), SQL_SUCCESS);
    if (separate)
        separate_indicators(out, 1, a.ind_bound());
    ASSERT_EQ(exec_direct(out, query), SQL_SUCCESS) << first_message(out);
    for (std::size_t base = 0; base < matrix_rows; base += array) {
        ASSERT_EQ(fetch(out), SQL_SUCCESS) << first_message(out);
        for (std::size_t r = 0; r < array; ++r) {
            const std::size_t row = base + r;
            // Lengths are looked up by the row in the table, while the application's arrays are
            // addressed by the row in the rowset. With an array of 1, r stays 0 as row runs to 6.
            const SQLLEN length = direct_lengths[row];
            // A separate indicator says only whether the value is NULL.
            const SQLLEN indicator = separate && length != SQL_NULL_DATA ? 0 : length;
            // For a row of 4 bytes this expects 4 when one array serves both purposes, and 0 when
            // the indicator is separate. A NULL row expects SQL_NULL_DATA in either case.
            EXPECT_EQ(separate ? *a.ind(r) : *a.len(r), indicator) << "row " << row;
            // For NULL the value and, with a separate indicator, the length have no defined
            // content, so nothing more is compared.
            if (length == SQL_NULL_DATA)
                continue;
            EXPECT_EQ(*a.len(r), length) << "row " << row;
            // What the driver wrote: a text with its terminator, a binary
            // value's bytes, a fixed type's whole size.
            const std::size_t written = t.c_type == SQL_C_CHAR   ? static_cast<std::size_t>(std::min<SQLLEN>(length + 1, t.buffer))
                                        : t.c_type == SQL_C_BINARY ? static_cast<std::size_t>(std::min<SQLLEN>(length, t.buffer))
                                                                   : t.element;
            EXPECT_EQ(0, std::memcmp(a.data(r), &direct_data[row * t.element], written))
                << "row " << row << " differs from the direct fetch: " << qmtest_hex(a.data(r), written) << " / "
                << qmtest_hex(&direct_data[row * t.element], written);
            // This compares the table's content with what was inserted, using the single-row read
            // so that a driver's own array layout plays no part. For text the terminator is left
            // out: 10 of the 11 bytes. Together with the check above it tells a faulty insert from
            // a faulty fetch.
            EXPECT_EQ(0, std::memcmp(&single_data[row * t.element], &sent[row * t.element],
                                     t.c_type == SQL_C_CHAR ? written - 1 : written))
                << "row " << row << " is not the value sent";
        }
    }
    // Guards the NULL case itself: if the insert had stored a value instead, the rows would agree
    // with each other and the NULL branch would go untested.
    EXPECT_EQ(direct_lengths[null_row], SQL_NULL_DATA);
    EXPECT_EQ(fetch(out), SQL_NO_DATA);
    ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, out), SQL_SUCCESS);
    direct_->exec("DROP TABLE " + table);
}

TEST_F(ClientTransfer, EveryCTypeRoundTripsInEveryLayoutAsADirectApplicationReadsIt)
{
    // The connection comes first: the client statements made by statement() and the direct_
    // connection used for tables and comparisons both depend on it.
    connect("qm_sqlite");
    int n = 0;
    for (const type_case &t : type_cases)
        for (layout how : {layout::column_wise, layout::row_wise, layout::with_offset})
            for (std::size_t array : {std::size_t{1}, matrix_rows}) {
                // The SQLite driver writes a REAL column's rowset 8 bytes a
                // row: the serving process's buffers have room for it (the
                // sanitizer build would see an overrun), and the values are
                // the ones a direct application gets.
                SCOPED_TRACE(std::string(t.name) + " " + layout_name(how) + " array " + std::to_string(array));
                // Each combination gets its own table name through n. The 22 types, 3 layouts and
                // 2 array sizes give xfer_0 to xfer_131.
                round_trip(t, t.column, how, array, false, "xfer_" + std::to_string(n++));
                // A failed ASSERT inside round_trip returns only from there. Without this check
                // the loops would go on to the next combination on a connection in an unknown
                // state.
                if (HasFatalFailure())
                    return;
            }
}

// The SQLite driver keeps one length-or-indicator array per column; the
// PostgreSQL one takes a separate indicator array.
TEST_F(ClientTransfer, SeparateIndicatorArraysReceiveTheirOwnValuesOnPostgreSQL)
{
    connect("qm_pg");
    int n = 0;
    for (const type_case &t : type_cases) {
        if (!t.pg_column)
            continue;
        for (layout how : {layout::column_wise, layout::row_wise, layout::with_offset})
            for (std::size_t array : {std::size_t{1}, matrix_rows}) {
                // The serving process counts a single text row's bytes by
                // its indicator, which a separate array holds as 0.
                if (t.c_type == SQL_C_CHAR && array == 1)
                    continue;
                SCOPED_TRACE(std::string(t.name) + " " + layout_name(how) + " array " + std::to_string(array));
                // Seven types name a PostgreSQL column. The six combinations of each, less the
                // three single-row text ones skipped above, make 39 tables.
                round_trip(t, t.pg_column, how, array, true, "xfer_sep_" + std::to_string(n++));
                if (HasFatalFailure())
                    return;
            }
    }
}

// ---- call counts --------------------------------------------------------------------------

TEST_F(ClientTransfer, ASetOfSevenRowsIsOneCallAndARebindToANewAddressNone)
{
    connect("qm_sqlite");
    ASSERT_TRUE(direct_->exec("DROP TABLE IF EXISTS xfer_calls"));
    ASSERT_TRUE(direct_->exec("CREATE TABLE xfer_calls (a integer, b varchar(8))"));
    client_stmt *in = statement();
    std::int32_t a[7];
    char b[7][8];
    SQLLEN a_len[7], b_len[7];
    for (int r = 0; r < 7; ++r) {
        a[r] = r;
        std::snprintf(b[r], sizeof b[r], "b%d", r);
        a_len[r] = 4;
        // Text lengths are left to the terminator, so the client has to work out the length of
        // seven values before it can send the set in one call.
        b_len[r] = SQL_NTS;
    }
    ASSERT_EQ(set_attr(in, SQL_ATTR_PARAMSET_SIZE, 7), SQL_SUCCESS);
    ASSERT_EQ(kiv_SQLBindParameter(in, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a, 0, a_len), SQL_SUCCESS);
    ASSERT_EQ(kiv_SQLBindParameter(in, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, b, 8, b_len), SQL_SUCCESS);
    ASSERT_EQ(prepare(in, "INSERT INTO xfer_calls VALUES (?, ?)"), SQL_SUCCESS);
    // The mark is taken after binding and preparing, so the counts cover just the executes. Three
    // executes of seven rows give 3 transfers and 3 executes, where sending row by row would give
    // 21 transfers.
    std::size_t mark = qmtest::rpc_trace_mark();
    for (int round = 0; round < 3; ++round)
        ASSERT_EQ(execute(in), SQL_SUCCESS) << first_message(in);
    EXPECT_EQ(qmtest::rpc_calls_since("synch_bound_paramswv", mark), 3);
    EXPECT_EQ(qmtest::rpc_calls_since("sql_execute", mark), 3);

    // The same type and size at a new address: no remote bind.
    std::int32_t moved[7] = {};
    mark = qmtest::rpc_trace_mark();
    ASSERT_EQ(kiv_SQLBindParameter(in, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, moved, 0, a_len), SQL_SUCCESS);
    // The client keeps the new address in its own record. The server binds a buffer of its own, so
    // a changed client address does not concern it.
    EXPECT_EQ(qmtest::rpc_calls_since("sql_bind_parameter", mark), 0);
    // A new scale is sent: the server's driver would round to the old one.
    ASSERT_EQ(kiv_SQLBindParameter(in, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 2, moved, 0, a_len), SQL_SUCCESS);
    // The mark is still the one from before the rebind, so the count is cumulative: 0 for the
    // moved address and 1 for the scale. moved is not executed with, and the table keeps its 21
    // rows.
    EXPECT_EQ(qmtest::rpc_calls_since("sql_bind_parameter", mark), 1);

    client_stmt *out = statement();
    std::int32_t got[5];
    SQLLEN got_len[5];
    ASSERT_EQ(set_attr(out, SQL_ATTR_ROW_ARRAY_SIZE, 5), SQL_SUCCESS);
    // The first bind of the column has to reach the server, so it is made before the mark. The two
    // that follow repeat it at the same address and at a new one, with type and size unchanged.
    ASSERT_EQ(kiv_SQLBindCol(out, 1, SQL_C_LONG, got, 0, got_len, 0), SQL_SUCCESS);
    mark = qmtest::rpc_trace_mark();
    ASSERT_EQ(kiv_SQLBindCol(out, 1, SQL_C_LONG, got + 0, 0, got_len, 0), SQL_SUCCESS);
    std::int32_t other[5];
    ASSERT_EQ(kiv_SQLBindCol(out, 1, SQL_C_LONG, other, 0, got_len, 0), SQL_SUCCESS);
    EXPECT_EQ(qmtest::rpc_calls_since("sql_bind_col", mark), 0);
    ASSERT_EQ(exec_direct(out, "SELECT a FROM xfer_calls"), SQL_SUCCESS);
    mark = qmtest::rpc_trace_mark();
    int rowsets = 0;
    while (fetch(out) == SQL_SUCCESS)
        ++rowsets;
    // 21 rows in rowsets of 5 are four full ones and one with a single row, which still returns
    // SQL_SUCCESS. The sixth fetch finds no data, and the next check shows that it transfers no
    // columns.
    EXPECT_EQ(rowsets, 5);  // 21 rows
    EXPECT_EQ(qmtest::rpc_calls_since("fetch_bound_colswv", mark), 5);
    // The table holds 0 to 6 three times over, so the 21st row is 20 % 7 = 6. It stands alone in
    // the last rowset and thus in the first element. This relies on SQLite returning the rows in
    // the order of insertion, as there is no ORDER BY.
    EXPECT_EQ(other[0], 6) << "the 21st row, at the new address";
    direct_->exec("DROP TABLE xfer_calls");
}

// ---- block mode ---------------------------------------------------------------------------

// A table of n rows (i, 'row i').
void fill_table(direct_connection &d, const std::string &table, int n)
{
    d.exec("DROP TABLE IF EXISTS " + table);
    d.exec("CREATE TABLE " + table + " (i integer, t varchar(12))");
    for (int i = 0; i < n; ++i)
        d.exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
}

TEST_F(ClientTransfer, BlocksOfTheSetSizeServeOneRowAFetchWithOneRemoteFetchABlock)
{
    connect("qm_sqlite");
    fill_table(*direct_, "xfer_block45", 45);
    struct block_case {
        int rows;
        std::int32_t block;
    };
    // The pairs cover an empty result, a single row, a result that ends exactly at a block's end
    // (20 by 20, 10 by 5), one row more than a block (21 by 20), a short last block (45 by 20, 7
    // by 5), and blocks of one row.
    const block_case cases[] = {{45, 20}, {0, 20}, {1, 20}, {20, 20}, {21, 20}, {45, 1}, {7, 5}, {10, 5}};
    for (const block_case &c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + " block " + std::to_string(c.block));
        client_stmt *s = block_statement(c.block);
        // Checked before the query runs: the statement already knows its block size here, but it
        // enters block mode with the first fetch, which the loop below checks.
        ASSERT_TRUE(s->flags & STMT_BLOCK_SIZE_SET);
        ASSERT_EQ(exec_direct(s, "SELECT i, t FROM xfer_block45 WHERE i < " + std::to_string(c.rows)), SQL_SUCCESS);
        const std::size_t mark = qmtest::rpc_trace_mark();
        int served = 0;
        SQLRETURN rc;
        while ((rc = fetch(s)) == SQL_SUCCESS) {
            ASSERT_TRUE(s->flags & STMT_BLOCK_MODE) << std::hex << s->flags << " " << first_message(s);
            kivc_cell i{}, t{};
            // The cell is taken from the row the cursor stands on within the current block. The
            // cursor is moved by fetch, so the cell must be read before the next call, which may
            // replace the block.
            ASSERT_EQ(kivc_block_cell(s, s->block_cursor, 1, &i), 0);
            ASSERT_EQ(kivc_block_cell(s, s->block_cursor, 2, &t), 0);
            std::int32_t value = -1;
            std::memcpy(&value, i.bytes, sizeof value);
            EXPECT_EQ(value, served);
            // Built from the pointer and the length, so this also proves that the cached length is
            // the text's own and not the size of the cell.
            EXPECT_EQ(std::string(static_cast<const char *>(t.bytes), static_cast<std::size_t>(t.length)),
                      "row " + std::to_string(served));
            EXPECT_FALSE(t.truncated);
            ++served;
        }
        EXPECT_EQ(rc, SQL_NO_DATA);
        EXPECT_EQ(served, c.rows);
        // One remote fetch a block, and the one that finds the end when
        // the last block was full.
        EXPECT_EQ(qmtest::rpc_calls_since("sql_fetch", mark), c.rows / c.block + 1);
        // Columns are transferred just for blocks that hold rows, hence the division rounded up:
        // 45 by 20 gives 3, 20 by 20 gives 1, and no rows give 0.
        EXPECT_EQ(qmtest::rpc_calls_since("fetch_bound_colswv", mark), (c.rows + c.block - 1) / c.block);
        // Fetching again past the end has to repeat SQL_NO_DATA and must not serve the last block
        // once more.
        EXPECT_EQ(fetch(s), SQL_NO_DATA);
        kivc_cell none{};
        EXPECT_EQ(kivc_block_getdata_cell(s, 1, &none), SQL_ERROR);
        ASSERT_NE(s->diag.records, nullptr);
        EXPECT_STREQ(s->diag.records->sqlstate, "24000") << "no current row after the end";
        ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    // block_fetch_size is a field of the connection and not of the statements freed above, so it
    // is set back separately.
    dbc_->block_fetch_size = 0;
    direct_->exec("DROP TABLE xfer_block45");
}

TEST_F(ClientTransfer, LongColumnsScrollableCursorsAndBoundColumnsStayOutOfBlockMode)
{
    connect("qm_sqlite");
    fill_table(*direct_, "xfer_out", 3);
    direct_->exec("CREATE TABLE xfer_long (t text)");
    direct_->exec("INSERT INTO xfer_long VALUES ('a long one')");
    struct out_case {
        const char *what;
        const char *query;
        // Runs between making the statement and executing it, which is when these conditions have
        // to be in place. Null means that the query itself is the reason.
        void (*prepare)(ClientTransfer *, client_stmt *);
    };
    // Static so that the capture-less lambda, which must convert to a plain function pointer, can
    // name them, and so that the bound addresses remain valid for as long as the statement uses
    // them.
    static std::int32_t bound;
    static SQLLEN bound_length;
    const out_case cases[] = {
        {"a LONG column", "SELECT t FROM xfer_long", nullptr},
        {"a scrollable cursor", "SELECT i FROM xfer_out",
         [](ClientTransfer *f, client_stmt *s) { f->set_attr(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC); }},
        {"a bound column", "SELECT i FROM xfer_out",
         [](ClientTransfer *, client_stmt *s) { kiv_SQLBindCol(s, 1, SQL_C_LONG, &bound, 0, &bound_length, 0); }},
        {"an array size above 1", "SELECT i FROM xfer_out",
         [](ClientTransfer *f, client_stmt *s) { f->set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, 2); }},
    };
    for (const out_case &c : cases) {
        SCOPED_TRACE(c.what);
        client_stmt *s = block_statement(20);
        if (c.prepare)
            c.prepare(this, s);
        ASSERT_EQ(exec_direct(s, c.query), SQL_SUCCESS) << first_message(s);
        EXPECT_TRUE(ok(fetch(s))) << first_message(s);
        EXPECT_FALSE(s->flags & STMT_BLOCK_MODE);
        // Two flags are checked because "not in block mode" also holds before the first fetch. The
        // second shows that the decision was made and went against it, although a block size of 20
        // was set.
        EXPECT_TRUE(s->flags & STMT_BLOCK_DECIDED_AGAINST);
        ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    dbc_->block_fetch_size = 0;
    direct_->exec("DROP TABLE xfer_out");
    direct_->exec("DROP TABLE xfer_long");
}

TEST_F(ClientTransfer, ClosingTheCursorLeavesBlockModeSoTheApplicationBindsAndExecutesAgain)
{
    connect("qm_sqlite");
    fill_table(*direct_, "xfer_close", 12);
    client_stmt *s = block_statement(5);
    ASSERT_EQ(exec_direct(s, "SELECT i FROM xfer_close"), SQL_SUCCESS);
    ASSERT_EQ(fetch(s), SQL_SUCCESS);
    ASSERT_TRUE(s->flags & STMT_BLOCK_MODE);
    std::int32_t value = -1;
    SQLLEN length = 0;
    // In block mode the rows are served from the cache, whose columns the client has bound on the
    // server for itself. A bind by the application would interfere with that, so it is refused
    // until the cursor is closed.
    EXPECT_EQ(kiv_SQLBindCol(s, 1, SQL_C_LONG, &value, 0, &length, 0), SQL_ERROR) << "refused in block mode";
    // Closing takes two steps in this order: the remote cursor first, then the client's block
    // state. The second call alone resets the flag and the cursor and makes binding possible
    // again.
    ASSERT_EQ(sql_close_cursor(dbc_->rpc, s->peer.remote), SQL_SUCCESS);
    ASSERT_EQ(kivc_block_close_cursor(s), SQL_SUCCESS);
    EXPECT_FALSE(s->flags & STMT_BLOCK_MODE);
    EXPECT_EQ(s->block_cursor, -1);
    ASSERT_EQ(kiv_SQLBindCol(s, 1, SQL_C_LONG, &value, 0, &length, 0), SQL_SUCCESS) << first_message(s);
    ASSERT_EQ(exec_direct(s, "SELECT i FROM xfer_close WHERE i >= 10"), SQL_SUCCESS);
    ASSERT_EQ(fetch(s), SQL_SUCCESS) << first_message(s);
    // The statement still has its block size, but it now has a bound column, so the new execution
    // uses the ordinary path and writes into value.
    EXPECT_FALSE(s->flags & STMT_BLOCK_MODE);
    // The table has the rows 0 to 11, so the condition leaves 10 and 11. Values from the first
    // query's block, which began at 0, would show up here.
    EXPECT_EQ(value, 10);
    EXPECT_EQ(length, 4);
    ASSERT_EQ(fetch(s), SQL_SUCCESS);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(fetch(s), SQL_NO_DATA);
    dbc_->block_fetch_size = 0;
    direct_->exec("DROP TABLE xfer_close");
}

TEST_F(ClientTransfer, RowStatusesFollowTheBlockAcrossBlockSizes)
{
    connect("qm_sqlite");
    fill_table(*direct_, "xfer_status", 23);
    for (std::int32_t block : {5, 10}) {
        SCOPED_TRACE("block " + std::to_string(block));
        client_stmt *s = block_statement(block);
        // 0xffff is none of the row statuses used here, so a status that was not written stays
        // recognisable.
        SQLUSMALLINT status = 0xffff;
        SQLULEN fetched = 0;
        ASSERT_EQ(kiv_SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, &status, 0), SQL_SUCCESS);
        ASSERT_EQ(kiv_SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        EXPECT_EQ(static_cast<client_desc *>(s->ird)->array_status_ptr, &status) << "kept though a block size is set";
        ASSERT_EQ(exec_direct(s, "SELECT i FROM xfer_status"), SQL_SUCCESS);
        int rows = 0;
        while (fetch(s) == SQL_SUCCESS) {
            ASSERT_TRUE(s->flags & STMT_BLOCK_MODE);
            EXPECT_EQ(status, SQL_ROW_SUCCESS);
            // The remote fetch brings a whole block, but the application asked for one row and
            // must be told 1, not 5 or 10.
            EXPECT_EQ(fetched, 1u);
            // Reset after each row, since otherwise the SQL_ROW_SUCCESS of an earlier row would
            // hide a fetch that wrote nothing.
            status = 0xffff;
            ++rows;
        }
        // 23 divides by neither size, so both runs end in a short block of 3 rows.
        EXPECT_EQ(rows, 23);
        EXPECT_EQ(s->block_size, block);
        ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    // One statement whose block grows from 5 to 10: its status array grows with it.
    client_stmt *s = block_statement(5);
    ASSERT_EQ(exec_direct(s, "SELECT i FROM xfer_status"), SQL_SUCCESS);
    ASSERT_EQ(fetch(s), SQL_SUCCESS);
    // Here the cursor is closed by the SQL_CLOSE option after one row, with four rows of the first
    // block not yet served. They must not appear in the next result.
    ASSERT_EQ(sql_free_stmt(dbc_->rpc, s->peer.remote, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(kivc_block_close_cursor(s), SQL_SUCCESS);
    // Set directly in the statement while no block is active. From the next execution on,
    // block_cursor runs up to 9, beyond a status array made for 5 rows.
    s->block_size = 10;
    ASSERT_EQ(exec_direct(s, "SELECT i FROM xfer_status"), SQL_SUCCESS) << first_message(s);
    int rows = 0;
    while (fetch(s) == SQL_SUCCESS) {
        EXPECT_TRUE(s->flags & STMT_BLOCK_MODE);
        EXPECT_EQ(static_cast<const SQLUSMALLINT *>(s->block_status)[s->block_cursor], SQL_ROW_SUCCESS);
        ++rows;
    }
    // The count starts after the second execution, so the row fetched before the close is not in
    // it. The blocks are 10, 10 and 3.
    EXPECT_EQ(rows, 23);
    dbc_->block_fetch_size = 0;
    direct_->exec("DROP TABLE xfer_status");
}

TEST_F(ClientTransfer, OverLongAndMultiByteValuesAreHeldWholeOrMarkedTruncated)
{
    connect("qm_sqlite");
    direct_->exec("DROP TABLE IF EXISTS xfer_utf8");
    direct_->exec("CREATE TABLE xfer_utf8 (t varchar(4), d decimal(5,2))");
    // A column of 4 characters may need up to 4 bytes for each in UTF-8, so 16 bytes must fit into
    // its cell. SQLite does not enforce the declared length, which is why this text and the
    // 40-character one can be stored at all.
    const std::string fits_in_bytes = "abcdefghijklmnop";  // 16 bytes in a 4-character column
    const std::string multibyte = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9";  // 4 characters, 11 bytes
    const std::string far_too_long(40, 'x');
    direct_->exec("INSERT INTO xfer_utf8 VALUES ('" + fits_in_bytes + "', -123.45)");
    direct_->exec("INSERT INTO xfer_utf8 VALUES ('" + multibyte + "', 0.5)");
    direct_->exec("INSERT INTO xfer_utf8 VALUES ('" + far_too_long + "', 999.99)");
    client_stmt *s = block_statement(10);
    ASSERT_EQ(exec_direct(s, "SELECT t, d FROM xfer_utf8"), SQL_SUCCESS);
    struct expected {
        // References to the three strings above, which live until the end of the test, so the
        // table needs no copies.
        const std::string &text;
        bool truncated;
        const char *number;
    };
    const expected rows[] = {{fits_in_bytes, false, "-123.45"}, {multibyte, false, "0.5"}, {far_too_long, true, "999.99"}};
    for (const expected &e : rows) {
        // The block's fetch reports the driver's truncation warning.
        ASSERT_TRUE(ok(fetch(s))) << first_message(s);
        ASSERT_TRUE(s->flags & STMT_BLOCK_MODE);
        kivc_cell t{}, d{};
        ASSERT_EQ(kivc_block_getdata_cell(s, 1, &t), SQL_SUCCESS);
        ASSERT_EQ(kivc_block_getdata_cell(s, 2, &d), SQL_SUCCESS);
        EXPECT_EQ(t.truncated, e.truncated) << e.text;
        if (!e.truncated) {
            EXPECT_EQ(t.length, static_cast<SQLLEN>(e.text.size()));
            // Built without a length on purpose: it also proves that the cell has room for a
            // terminator behind 16 bytes of text.
            EXPECT_EQ(std::string(static_cast<const char *>(t.bytes)), e.text);
        } else {
            // For a cut value a driver may report the full length, here 40, or that the total is
            // unknown. Either is accepted, but a length that would have fitted is not.
            EXPECT_TRUE(t.length == SQL_NO_TOTAL || t.length >= t.capacity - 1)
                << t.length << " in a cell of " << t.capacity;
        }
        EXPECT_EQ(d.c_type, SQL_C_CHAR) << "numbers are cached as the driver's text";
        EXPECT_FALSE(d.truncated);
        // Looks for the digits inside the text instead of demanding equality, since a driver may
        // format the value with more places: 0.5 is also found in "0.50".
        EXPECT_NE(std::string(static_cast<const char *>(d.bytes)).find(e.number), std::string::npos)
            << static_cast<const char *>(d.bytes);
    }
    EXPECT_EQ(fetch(s), SQL_NO_DATA);
    dbc_->block_fetch_size = 0;
    direct_->exec("DROP TABLE xfer_utf8");
}

// ---- numbers in a comma-decimal locale ------------------------------------------------------

TEST_F(ClientTransfer, FloatAndDoubleKeepTheirValueUnderACommaDecimalLocale)
{
    const std::string dir = "/tmp/qmlocale";
    ::mkdir(dir.c_str(), 0755);
    const std::string made = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    // The locale is built on the spot, so the test does not depend on what the machine has
    // installed. Where localedef is missing or fails, the test is skipped and does not count as
    // failed.
    if (std::system(made.c_str()) != 0)
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8";
    ::setenv("LOCPATH", dir.c_str(), 1);
    // LOCPATH is set before this call because the C library looks there for the compiled locale.
    // Just the numeric category changes, which is the one that governs the decimal separator.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char shown[16];
    // Shows that printf really writes a comma now. If it did not, the rest of the test would pass
    // without testing anything.
    std::snprintf(shown, sizeof shown, "%.1f", 1.5);
    ASSERT_STREQ(shown, "1,5") << "the locale is in force";

    // Connecting after the switch puts the whole exchange under the comma locale. A number turned
    // into text and back with different separators would break here: reading "1,5" with a point
    // expected stops at 1.
    connect("qm_sqlite");
    direct_->exec("DROP TABLE IF EXISTS xfer_locale");
    direct_->exec("CREATE TABLE xfer_locale (f real, d double)");
    client_stmt *in = statement();
    float f = 1.5f;
    double d = 1.5;
    SQLLEN f_len = 4, d_len = 8;
    ASSERT_EQ(kiv_SQLBindParameter(in, 1, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &f, 0, &f_len), SQL_SUCCESS);
    ASSERT_EQ(kiv_SQLBindParameter(in, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d, 0, &d_len), SQL_SUCCESS);
    ASSERT_EQ(exec_direct(in, "INSERT INTO xfer_locale VALUES (?, ?)"), SQL_SUCCESS) << first_message(in);

    client_stmt *out = statement();
    ASSERT_EQ(exec_direct(out, "SELECT f, d FROM xfer_locale"), SQL_SUCCESS);
    // Fetched through the stub, with no columns bound, so that the two typed stubs below carry the
    // values on their own.
    ASSERT_EQ(sql_fetch(dbc_->rpc, out->peer.remote), SQL_SUCCESS);
    float got_f = 0;
    double got_d = 0;
    SQLLEN length = 0;
    ASSERT_EQ(get_data_float(dbc_->rpc, out->peer.remote, 1, SQL_C_FLOAT, &got_f, &length), SQL_SUCCESS);
    ASSERT_EQ(get_data_double(dbc_->rpc, out->peer.remote, 2, SQL_C_DOUBLE, &got_d, &length), SQL_SUCCESS);
    // 1.5 is exact in both types, so plain equality is right and any difference is an error of the
    // transfer.
    EXPECT_EQ(got_f, 1.5f);
    EXPECT_EQ(got_d, 1.5);
    // The locale belongs to the whole process, so it is set back to "C" for the tests that run
    // afterwards.
    std::setlocale(LC_NUMERIC, "C");
    direct_->exec("DROP TABLE xfer_locale");
}

// ---- PostgreSQL: GUIDs, intervals, output parameters ------------------------------------------

TEST_F(ClientTransfer, GuidsAndIntervalsArriveAsTheDirectApplicationReadsThem)
{
    connect("qm_pg");
    ASSERT_TRUE(direct_->exec("DROP TABLE IF EXISTS xfer_structs"));
    ASSERT_TRUE(direct_->exec("CREATE TABLE xfer_structs (n integer, g uuid, ym interval year to month, "
                              "ds interval day to second)"));
    ASSERT_TRUE(direct_->exec("INSERT INTO xfer_structs VALUES (1, '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0', "
                              "'3 years 4 months', '2 days 03:04:05')"));
    ASSERT_TRUE(direct_->exec("INSERT INTO xfer_structs VALUES (2, NULL, NULL, NULL)"));
    ASSERT_TRUE(direct_->exec("INSERT INTO xfer_structs VALUES (3, 'ffffffff-0000-1111-2222-333344445555', "
                              "'-1 years', '-00:00:07')"));
    struct struct_case {
        const char *column;
        SQLSMALLINT c_type;
        std::size_t element;
    };
    const struct_case cases[] = {{"g", SQL_C_GUID, sizeof(SQLGUID)},
                                 {"ym", SQL_C_INTERVAL_YEAR_TO_MONTH, sizeof(SQL_INTERVAL_STRUCT)},
                                 {"ds", SQL_C_INTERVAL_DAY_TO_SECOND, sizeof(SQL_INTERVAL_STRUCT)}};
    for (const struct_case &c : cases)
        for (layout how : {layout::column_wise, layout::row_wise, layout::with_offset})
            for (std::size_t array : {std::size_t{1}, std::size_t{3}}) {
                SCOPED_TRACE(std::string(c.column) + " " + layout_name(how) + " array " + std::to_string(array));
                // The order is fixed by n because the direct fetch and the client's are separate
                // queries, and they are compared row by row.
                const std::string query = std::string("SELECT ") + c.column + " FROM xfer_structs ORDER BY n";
                std::vector<unsigned char> direct_data;
                std::vector<SQLLEN> direct_lengths;
                direct_->fetch_all(query, c.c_type, 0, c.element, array, &direct_data, &direct_lengths);
                ASSERT_EQ(direct_lengths.size(), 3u);
                client_stmt *s = statement();
                // Sized by the C structure, which also suits the rowset of 3: the rows are a
                // value, NULL, and another value, so the NULL stands between two transferred
                // structures.
                app_arrays a(how, array, c.element);
                ASSERT_EQ(set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, array), SQL_SUCCESS);
                if (how == layout::row_wise) {
                    ASSERT_EQ(set_attr(s, SQL_ATTR_ROW_BIND_TYPE, static_cast<std::uintptr_t>(a.stride)), SQL_SUCCESS);
                }
                if (how == layout::with_offset) {
                    ASSERT_EQ(kiv_SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &a.offset, 0), SQL_SUCCESS);
                }
                ASSERT_EQ(kiv_SQLBindCol(s, 1, c.c_type, a.data_bound(), 0, a.len_bound(), 0), SQL_SUCCESS);
                ASSERT_EQ(exec_direct(s, query), SQL_SUCCESS) << first_message(s);
                for (std::size_t base = 0; base < 3; base += array) {
                    ASSERT_EQ(fetch(s), SQL_SUCCESS) << first_message(s);
                    for (std::size_t r = 0; r < array; ++r) {
                        const std::size_t row = base + r;
                        EXPECT_EQ(*a.len(r), direct_lengths[row]) << "row " << row;
                        if (direct_lengths[row] == SQL_NULL_DATA)
                            continue;
                        // The PostgreSQL driver leaves an interval it cannot
                        // convert all zero, type included; the serving process
                        // names the bound type in every interval row it sends.
                        const unsigned char *mine = a.data(r);
                        const unsigned char *theirs = &direct_data[row * c.element];
                        // The number of leading bytes left out of the comparison: none for a GUID,
                        // the type field for an interval, as that field is judged separately.
                        std::size_t from = 0;
                        if (c.c_type != SQL_C_GUID) {
                            SQLINTEGER type_mine = 0, type_theirs = 0;
                            std::memcpy(&type_mine, mine, sizeof type_mine);
                            std::memcpy(&type_theirs, theirs, sizeof type_theirs);
                            // The C type codes of these intervals are 100 above the codes stored
                            // in the structure: 107 for year to month goes with 7, 110 for day to
                            // second with 10. The type must match the direct one, or be that code
                            // where the direct application got 0.
                            EXPECT_TRUE(type_mine == type_theirs || (type_theirs == 0 && type_mine == c.c_type - 100))
                                << "row " << row << " type " << type_mine;
                            from = sizeof(SQLINTEGER);
                        }
                        EXPECT_EQ(0, std::memcmp(mine + from, theirs + from, c.element - from))
                            << "row " << row << ": " << qmtest_hex(mine, c.element) << " / "
                            << qmtest_hex(theirs, c.element);
                    }
                }
                EXPECT_EQ(fetch(s), SQL_NO_DATA);
                ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
            }
    direct_->exec("DROP TABLE xfer_structs");
}

TEST_F(ClientTransfer, OutputParametersComeBackIntoTheirBuffersInEitherLayout)
{
    connect("qm_pg");
    // A function with a return value gives the call below one output parameter, and doubling makes
    // the result, 42, differ from the input, 21.
    ASSERT_TRUE(direct_->exec("CREATE OR REPLACE FUNCTION xfer_twice(x integer) RETURNS integer AS "
                              "'SELECT 2 * x' LANGUAGE SQL"));
    for (layout how : {layout::column_wise, layout::row_wise, layout::with_offset}) {
        SCOPED_TRACE(layout_name(how));
        client_stmt *s = statement();
        // Row-wise, both parameters in one row of the application's.
        struct row {
            std::int32_t result;
            SQLLEN result_length;
            std::int32_t x;
            // The first row holds the input 21 and a result of -1 that the call has to replace.
            // The second is there to catch a write beyond the first. Padding brings a row to 32
            // bytes on a 64-bit platform.
            SQLLEN x_length;
        } rows[2] = {{-1, 0, 21, 4}, {-1, 0, 0, 0}};
        // The offset is one whole row. Its address is registered with the statement below and is
        // read at execution, so the variable lives as long as the statement.
        SQLLEN offset = how == layout::with_offset ? static_cast<SQLLEN>(sizeof(row)) : 0;
        row *base = how == layout::with_offset ? &rows[0] : &rows[0];
        if (how == layout::with_offset) {
            // The real values move to the second row and the first is filled with -7. The
            // addresses bound are still those of the first row, so just a correctly applied offset
            // reads 21 and leaves the -7 alone.
            rows[1] = rows[0];
            rows[0] = {-7, -7, -7, -7};
            ASSERT_EQ(kiv_SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
        }
        if (how == layout::row_wise) {
            ASSERT_EQ(set_attr(s, SQL_ATTR_PARAM_BIND_TYPE, sizeof(row)), SQL_SUCCESS);
        }
        // With a set of one row the step between rows is not used, so members of a structure can
        // also be bound in the column-wise case.
        ASSERT_EQ(kiv_SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &base->result, 0,
                                       &base->result_length),
                  SQL_SUCCESS);
        ASSERT_EQ(kiv_SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &base->x, 0,
                                       &base->x_length),
                  SQL_SUCCESS);
        // Binding an output parameter has to clear this flag. It says that there is nothing to
        // bring back, so with it set the result would not be expected in the buffer after the
        // execute.
        EXPECT_FALSE(s->flags & STMT_NO_OUTPUT_BOUND_PARAMETERS);
        ASSERT_EQ(exec_direct(s, "{? = call xfer_twice(?)}"), SQL_SUCCESS) << first_message(s);
        const row &got = how == layout::with_offset ? rows[1] : rows[0];
        // The result must arrive in the bound buffer by the time the execute returns; no further
        // call asks for it.
        EXPECT_EQ(got.result, 42);
        EXPECT_EQ(got.result_length, 4);
        EXPECT_EQ(got.x, 21) << "the input stays as it was";
        if (how == layout::with_offset) {
            EXPECT_EQ(rows[0].result, -7) << "nothing written outside the offset rows";
        } else {
            EXPECT_EQ(rows[1].result, -1) << "nothing written past the parameter set";
        }
        ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    direct_->exec("DROP FUNCTION xfer_twice(integer)");
}

// ---- rows up to the server: SQLSetPos and SQLBulkOperations -----------------------------------

TEST_F(ClientTransfer, AnUploadedRowAndAddedRowsReachTheRightRowsOnPostgreSQL)
{
    connect("qm_pg;UpdatableCursors=1");
    ASSERT_TRUE(direct_->exec("DROP TABLE IF EXISTS xfer_pos"));
    ASSERT_TRUE(direct_->exec("CREATE TABLE xfer_pos (id integer primary key, v varchar(10))"));
    ASSERT_TRUE(direct_->exec("INSERT INTO xfer_pos VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
    client_stmt *s = statement();
    // Updating and adding through the cursor needs one that is not read-only, so type and
    // concurrency are set before the statement executes. The concurrency call may answer with a
    // warning, which ok() accepts.
    ASSERT_EQ(set_attr(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_SUCCESS) << first_message(s);
    ASSERT_TRUE(ok(set_attr(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER))) << first_message(s);
    ASSERT_EQ(set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
    std::int32_t id[3] = {};
    // Ten characters of the column and the terminator.
    char v[3][11] = {};
    SQLLEN id_len[3] = {}, v_len[3] = {};
    ASSERT_EQ(kiv_SQLBindCol(s, 1, SQL_C_LONG, id, 0, id_len, 0), SQL_SUCCESS);
    ASSERT_EQ(kiv_SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v[0], v_len, 0), SQL_SUCCESS);
    ASSERT_TRUE(ok(exec_direct(s, "SELECT id, v FROM xfer_pos ORDER BY id"))) << first_message(s);
    // The fetch places the cursor on a rowset of three, which the positioned update and the row
    // check below refer to.
    ASSERT_EQ(fetch(s), SQL_SUCCESS) << first_message(s);
    ASSERT_EQ(id[1], 2);
    ASSERT_STREQ(v[1], "two");

    // Row 2 of 3 changed in the application's arrays and uploaded.
    std::strcpy(v[1], "changed");
    v_len[1] = SQL_NTS;
    // Rows are counted from 1 here as in SQLSetPos, so row 2 is v[1]. The upload must come before
    // sql_setpos, because the remote driver updates from the serving process's buffers and would
    // otherwise write back "two".
    ASSERT_EQ(synch_bound_columns_specific_row(s, dbc_, kivc_upload::data, 2), SQL_SUCCESS) << first_message(s);
    ASSERT_TRUE(ok(sql_setpos(dbc_->rpc, s->peer.remote, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)));
    // The rowset has three rows, so row 4 is refused by the client before anything could be read
    // behind the arrays.
    EXPECT_EQ(synch_bound_columns_specific_row(s, dbc_, kivc_upload::data, 4), SQL_ERROR) << "outside the rowset";

    // Three rows added, the first one's value NULL.
    const std::int32_t added[3] = {10, 11, 12};
    std::memcpy(id, added, sizeof id);
    for (int r = 0; r < 3; ++r) {
        id_len[r] = 4;
        std::snprintf(v[r], sizeof v[r], "add%d", r);
        v_len[r] = r == 0 ? SQL_NULL_DATA : SQL_NTS;
    }
    // Uploads all three rows at once, as SQL_ADD inserts as many rows as the row array has. The
    // arrays are reused from the fetch, so both the values and the lengths were replaced above.
    ASSERT_EQ(synch_bound_columns(s, dbc_, kivc_upload::data), SQL_SUCCESS) << first_message(s);
    ASSERT_TRUE(ok(sql_bulk_operations(dbc_->rpc, s->peer.remote, SQL_ADD)));
    ASSERT_EQ(sql_free_stmt(dbc_->rpc, s->peer.remote, SQL_CLOSE), SQL_SUCCESS);

    std::vector<unsigned char> text;
    std::vector<SQLLEN> lengths;
    // Joins both columns into one text per row, so a value that landed on the wrong id shows up.
    // COALESCE makes the NULL visible, because joining with NULL would make the whole text NULL.
    // 32 bytes hold the longest of these texts.
    direct_->fetch_all("SELECT COALESCE(v, '<null>') || '@' || id FROM xfer_pos ORDER BY id", SQL_C_CHAR, 32, 32, 1,
                       &text, &lengths);
    std::vector<std::string> got;
    for (std::size_t r = 0; r < lengths.size(); ++r)
        got.emplace_back(reinterpret_cast<const char *>(&text[r * 32]));
    // Besides the changed and the added rows this shows that rows 1 and 3 kept their values, so
    // the update touched no neighbour.
    const std::vector<std::string> want = {"one@1", "changed@2", "three@3", "<null>@10", "add1@11", "add2@12"};
    EXPECT_EQ(got, want);
    ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    direct_->exec("DROP TABLE xfer_pos");
}

// ---- binding and attribute answers ---------------------------------------------------------------

TEST_F(ClientTransfer, BookmarkTypesIgnoredAttributesAndPointerAttributesAnswerAsTheyShould)
{
    connect("qm_sqlite");
    client_stmt *s = statement();
    std::uint64_t bookmark8 = 0;
    std::uint32_t bookmark4 = 0;
    unsigned char bookmark_bytes[16];
    SQLLEN length = 0;
    struct bind_case {
        SQLSMALLINT c_type;
        void *target;
        SQLLEN buffer;
        int sent;  // remote binds
        const char *state;
    };
    // The bookmark types go on to the server (whose driver decides); any
    // other type is refused here.
    const bind_case binds[] = {{SQL_C_UBIGINT, &bookmark8, 8, 1, nullptr},
                               {SQL_C_ULONG, &bookmark4, 4, 1, nullptr},
                               {SQL_C_VARBOOKMARK, bookmark_bytes, 16, 1, nullptr},
                               {SQL_C_LONG, &bookmark4, 4, 0, "07006"}};
    // Column 0 is the bookmark column, and bookmarks are switched on before it is bound.
    ASSERT_TRUE(ok(set_attr(s, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE)));
    for (const bind_case &b : binds) {
        SCOPED_TRACE(b.c_type);
        // The checks look at the first record of the list, so records of earlier calls have to go
        // first.
        clear_error_list(&s->diag);
        const std::size_t at = qmtest::rpc_trace_mark();
        // The result is judged only where a state is expected. For the other types the remote
        // driver may accept or refuse, and the number of remote binds is what counts.
        const SQLRETURN rc = kiv_SQLBindCol(s, 0, b.c_type, b.target, b.buffer, &length, 0);
        EXPECT_EQ(qmtest::rpc_calls_since("sql_bind_col", at), b.sent);
        if (b.state) {
            EXPECT_EQ(rc, SQL_ERROR);
            ASSERT_NE(s->diag.records, nullptr);
            EXPECT_STREQ(s->diag.records->sqlstate, b.state);
        }
    }
    clear_error_list(&s->diag);
    // A negative BufferLength is invalid whatever the column, so column 1 is used to keep this
    // apart from the bookmark rules.
    EXPECT_EQ(kiv_SQLBindCol(s, 1, SQL_C_CHAR, bookmark_bytes, -1, &length, 0), SQL_ERROR);
    EXPECT_STREQ(s->diag.records->sqlstate, "HY090");

    // These attributes can be read but not set by an application. They share one SQLSTATE, and the
    // list is cleared each time so that an earlier HY017 cannot stand in for a missing one.
    for (SQLINTEGER refused : {SQL_ATTR_ROW_NUMBER, SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC}) {
        clear_error_list(&s->diag);
        EXPECT_EQ(set_attr(s, refused, 1), SQL_ERROR);
        EXPECT_STREQ(s->diag.records->sqlstate, "HY017");
    }
    clear_error_list(&s->diag);
    EXPECT_EQ(kiv_SQLSetStmtAttr(s, 9999, bookmark_bytes, SQL_IS_POINTER), SQL_ERROR);
    EXPECT_EQ(s->diag.records->native, 23);

    // An ignored attribute never reaches the server, whatever its value.
    dbc_->ignored_stmt_attrs[0] = SQL_ATTR_MAX_ROWS;
    dbc_->ignored_stmt_attr_count = 1;
    const std::size_t mark = qmtest::rpc_trace_mark();
    EXPECT_EQ(set_attr(s, SQL_ATTR_MAX_ROWS, 12345), SQL_SUCCESS);
    EXPECT_EQ(qmtest::rpc_calls_since("sql_set_stmt_attr_integer", mark), 0);
    dbc_->ignored_stmt_attr_count = 0;

    // A pointer is kept locally and sent as "set".
    SQLULEN processed = 0;
    ASSERT_EQ(kiv_SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(static_cast<client_desc *>(s->ird)->rows_processed_ptr, &processed);
    // The mark dates from before the ignored attribute, so the single call counted is that of the
    // pointer attribute alone.
    EXPECT_EQ(qmtest::rpc_calls_since("sql_set_stmt_attr_integer", mark), 1);
    ASSERT_EQ(set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, 20), SQL_SUCCESS);
    EXPECT_EQ(static_cast<client_desc *>(s->ard)->array_size, 20);
    SQLLEN on_server = 0;
    // Asks the server as well, since the row array size has to agree on both sides: the client
    // steps through its arrays by it, and the server fetches that many rows.
    ASSERT_EQ(sql_get_stmt_attr_integer(dbc_->rpc, s->peer.remote, SQL_ATTR_ROW_ARRAY_SIZE, &on_server), SQL_SUCCESS);
    EXPECT_EQ(on_server, 20);
    // Cut to 32 bits this value would be 0. It has to be refused, and the next check shows that
    // the size of 20 set before survives the refusal.
    EXPECT_EQ(set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, std::uintptr_t{1} << 32), SQL_ERROR) << "beyond 32-bit rows";
    EXPECT_EQ(static_cast<client_desc *>(s->ard)->array_size, 20);
    ASSERT_EQ(kiv_SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

}  // namespace
