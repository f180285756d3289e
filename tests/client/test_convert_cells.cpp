// Cached cells converted to C types without a server: one row per case
// (cell kind, cell bytes, length, target type, BufferLength, offset ->
// result, SQLSTATE, bytes, length), piecewise text and binary values,
// every interval text read back, and numbers in a comma-decimal locale.
#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_records_fixture.h"
#include "convert_cells.h"
#include "descriptor_records.h"
#include "qmextra.h"

namespace {

// A length the driver has no meaning for: SQL_NULL_DATA is -1 and SQL_NO_TOTAL is -4. Preset
// before a call and still there after it, it shows that the call wrote no length.
constexpr SQLLEN UNTOUCHED = -999;
// Neither zero nor a letter that an empty or cleared buffer would hold, so a stray terminator at
// the start of the target shows as a change.
constexpr unsigned char FILL = 0x5a;

// The raw memory of x in host byte order, padding included. Structs compared this way need equal
// padding too, such as the two bytes after interval_sign, which is why the builders below start
// from zeroed structs.
template <typename T>
std::string bytes_of(const T &x)
{
    // The explicit size keeps zero bytes: the int32 3 gives four bytes, where a constructor
    // without a size would stop at the first zero.
    return std::string(reinterpret_cast<const char *>(&x), sizeof x);
}

// A text cell of `capacity` bytes holding s and zeros after it.
std::string text_cell(std::string_view s, std::size_t capacity)
{
    // Tests pass a capacity above the text's length so that a terminator fits; a capacity below it
    // would cut the text.
    std::string c(s);
    c.resize(capacity, '\0');
    return c;
}

// What a character target holds: the text and its terminator.
std::string text(std::string_view s)
{
    // The terminator is added as a char. A "\0" literal would append nothing, since it reads as an
    // empty C string.
    return std::string(s) + '\0';
}

// The value is magnitude / 10^scale, so numeric(375, 2, true) is -3.75. The default precision is
// the 10 that run() gives the column, which lets a converted numeric match byte for byte.
SQL_NUMERIC_STRUCT numeric(std::uint64_t magnitude, int scale, bool negative = false, int precision = 10)
{
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(precision);
    n.scale = static_cast<SQLSCHAR>(scale);
    // ODBC marks a positive numeric with 1 and a negative one with 0, and val holds the magnitude
    // alone.
    n.sign = negative ? 0 : 1;
    // val is little-endian whatever the host's order: 70000 is 0x11170 and gives 70 11 01. The
    // upper eight of its sixteen bytes stay zero.
    for (int i = 0; i < 8; ++i)
        n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return n;
}

// The type as an int: a cell may hold one the enumeration does not name.
SQL_INTERVAL_STRUCT interval(int type, bool negative, SQLUINTEGER a, SQLUINTEGER b = 0, SQLUINTEGER c = 0,
                             SQLUINTEGER d = 0, SQLUINTEGER fraction = 0)
{
    // The sign is kept apart from the fields, which are unsigned: minus 14 months is negative =
    // true with a count of 14.
    SQL_INTERVAL_STRUCT i{};
    // Copying the bytes puts even 99 into the enumeration's storage, where a cast of a value
    // outside its range would not be defined. It relies on the enumeration being as wide as an
    // int.
    std::memcpy(&i.interval_type, &type, sizeof type);
    i.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    // The fields keep their places whatever the kind, so a plain MONTH count goes in b, as in
    // interval(SQL_IS_MONTH, true, 0, 14), and a SECOND count in d. An unknown type is filled as a
    // day-second interval.
    if (type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH)
        i.intval.year_month = {a, b};
    else
        i.intval.day_second = {a, b, c, d, fraction};
    return i;
}

// fraction counts billionths of a second: 250000000 is .25 and 4 is 0.000000004. The casts are
// needed because braces refuse to narrow an int.
SQL_TIMESTAMP_STRUCT timestamp(int y, int mo, int d, int h, int mi, int s, SQLUINTEGER fraction = 0)
{
    return {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
            static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), fraction};
}

// The first three fields are integers, stored in host order, and the last eight are single bytes
// in the order the text prints them. So the memory of this value and its text form order their
// digits differently on a little-endian host.
const SQLGUID guid_value = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

// A statement of a connection whose ARD has `columns` records, as block
// mode leaves it: the ARD records carry the cells' types.
struct statement {
    // Members are built in this order and destroyed in reverse: ard needs the address of conn.dbc,
    // so conn has to come first.
    client_test::connection conn;
    client_test::descriptor ard{&conn.dbc};
    client_stmt stmt{};
    // Wires a statement by hand, with no server and no handle allocation. The records are made
    // before count says they exist, and record n serves column n, counting from 1.
    explicit statement(int columns = 1)
    {
        // This name comes back as the server_name of the diagnostics, which
        // NullsColumnsAndDefaults checks.
        std::strcpy(conn.dbc.dsn_name, "cachedsn");
        std::memcpy(stmt.tag, STMT_TAG, sizeof stmt.tag);
        stmt.connection = &conn.dbc;
        stmt.diag.handle_type = 3;
        stmt.diag.error_remaining = -1;
        stmt.ard = &ard.desc;
        // EXPECT, since an ASSERT would need to return from the function and cannot be used in a
        // constructor.
        EXPECT_NE(kivc_expand_desc_recs(&ard.desc, columns), nullptr);
        ard.desc.count = static_cast<std::int16_t>(columns);
    }
    // The diagnostic list is released here, while the connection and the descriptor that the
    // statement points to still exist.
    ~statement() { clear_error_list(&stmt.diag); }
    // stmt holds pointers to this object's own conn and ard, so a copy would go on using those of
    // the original.
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;

    // Records count from 1 and pile up over the calls made on one statement, so a second failure
    // is read with n = 2. No record gives "", the same mark a row uses for no SQLSTATE.
    std::string sqlstate(int n = 1) const
    {
        const diag_record *r = diag_get_record(&stmt.diag, n);
        return r && r->sqlstate ? r->sqlstate : "";
    }
};

// Rows are filled by position, so a new field belongs at the end with a default, as truncated has,
// or every row has to change.
struct row {
    const char *name;
    SQLSMALLINT cell_type;
    // The size of this string is the cell's capacity, which may differ from length: "abcde" in 6
    // bytes with a length of 10 is a value the cell could not hold whole.
    std::string cell;
    // The length reported for the value, not for the cell. It may also be SQL_NO_TOTAL, where a
    // text has to be measured by its terminator.
    SQLLEN length;
    SQLSMALLINT target_type;
    // 0 in the rows with fixed-size targets, whose size follows from the target type.
    SQLLEN buffer_length;
    // How much earlier calls have already delivered; 0 starts at the beginning.
    SQLLEN offset;
    SQLRETURN result;
    const char *sqlstate;  // "" for none
    // An empty text written to the target would be text(""), one zero byte, and so stays distinct
    // from "".
    std::string bytes;     // what the target holds afterwards; "" for nothing written
    // For a text or binary target, what was left before this call: 10 characters read from offset
    // 3 give 7, however few of them fit. UNTOUCHED where nothing may be stored.
    SQLLEN out_length;
    bool truncated = false;  // the cache's mark
};

// Hexadecimal makes zeros and control bytes visible when a comparison fails.
std::string show(const std::string &b)
{
    std::string out;
    // The bytes are taken as unsigned: a negative char would be widened with its sign and 0xff
    // would no longer print as two digits.
    for (unsigned char c : b) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", c);
        out += h;
    }
    return out;
}

// Each row gets a new statement, so sqlstate() reads that row's own first record and no return
// code carries over. The checks are EXPECTs, so a failing row still reports all its differences.
void run(const row &r)
{
    SCOPED_TRACE(r.name);
    statement s;
    s.ard.desc.records[1].concise_type = r.cell_type;
    // The cell borrows the row's bytes, so the row has to outlive the conversion. Its capacity
    // comes from the string's size, separately from the reported length.
    const kivc_cell cell{r.cell_type, r.cell.data(), r.length, static_cast<SQLLEN>(r.cell.size()), r.truncated,
                         r.offset};
    kivc_value value{};
    // The column's scale is the last argument. With 2, a double of 0.125 becomes the numeric 0.13
    // with a 01S07 warning, and -0.05 fits exactly.
    set_value(&value, cell, 10, 10, 2);
    // Larger than the longest BufferLength in the table, 40, so the expected bytes can be read
    // back without leaving the array.
    unsigned char target[128];
    std::memset(target, FILL, sizeof target);
    SQLLEN length = UNTOUCHED;
    // One variable serves as both length and indicator, as in SQLGetData. The 0 before &value
    // means this is not a first call, so the row's offset is used.
    const SQLRETURN rc = kivc_extract_data(&s.stmt, 1, r.target_type, 0, target, r.buffer_length, &length, &length,
                                           0, &value);
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(s.sqlstate(), r.sqlstate);
    if (r.bytes.empty()) {
        EXPECT_EQ(target[0], FILL) << "an application buffer written on " << r.sqlstate;
    } else {
        // Only the expected bytes are compared; for text they include the terminator, so its
        // position is checked as well.
        EXPECT_EQ(show(std::string(reinterpret_cast<char *>(target), r.bytes.size())), show(r.bytes));
    }
    EXPECT_EQ(length, r.out_length);
    // An error has to be recorded as the statement's return code. Success, a warning and
    // SQL_NO_DATA must leave no SQL_ERROR there.
    if (rc == SQL_ERROR) {
        EXPECT_EQ(s.stmt.diag.return_code, SQL_ERROR);
    } else {
        EXPECT_NE(s.stmt.diag.return_code, SQL_ERROR);
    }
}

// Comparisons with NaN are false, so a range check of the form "below the minimum or above the
// maximum" lets it pass. That is why several target widths have a NaN row.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
// Exactly representable, and one more than INT64_MAX, which itself rounds up to this value as a
// double. A plain "greater than INT64_MAX" test would therefore accept it; -2^63 does fit.
const double two_63 = 9223372036854775808.0;

// To read a row: "3.75 to LONG" gives a DOUBLE cell of 8 bytes, BufferLength 0 and offset 0, then
// expects SQL_SUCCESS_WITH_INFO, 01S07, the int32 3 and a length of 4. A value out of range
// expects SQL_ERROR, no bytes and UNTOUCHED instead.
TEST(ConvertCells, Table)
{
    const SQLSMALLINT D = SQL_C_DOUBLE, L = SQL_C_LONG, C = SQL_C_CHAR, B = SQL_C_BINARY;
    // The result is checked apart from the SQLSTATE's class: 90061 seconds to DAY would lose whole
    // fields and expects ERR with 01004, the state that cut text reports with INFO.
    const SQLRETURN OK = SQL_SUCCESS, INFO = SQL_SUCCESS_WITH_INFO, ERR = SQL_ERROR;
    // Two rows worked through. Ten characters into 4 bytes give "abc" and a terminator, and the
    // length says 10. 90061 seconds are 86400 + 3600 + 60 + 1, so DAY_TO_SECOND expects 1 day, 1
    // hour, 1 minute and 1 second.
    const row rows[] = {
        // Numbers to integers: truncation, ranges at every width, NaN.
        {"3.75 to LONG", D, bytes_of(3.75), 8, L, 0, 0, INFO, "01S07", bytes_of(std::int32_t{3}), 4},
        {"-3.75 to LONG", D, bytes_of(-3.75), 8, L, 0, 0, INFO, "01S07", bytes_of(std::int32_t{-3}), 4},
        {"3.0e10 to LONG", D, bytes_of(3.0e10), 8, L, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"200 to UTINYINT", L, bytes_of(std::int32_t{200}), 4, SQL_C_UTINYINT, 0, 0, OK, "", "\xc8", 1},
        {"300 to UTINYINT", L, bytes_of(std::int32_t{300}), 4, SQL_C_UTINYINT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"-1 to ULONG", L, bytes_of(std::int32_t{-1}), 4, SQL_C_ULONG, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"70000 to SHORT", L, bytes_of(std::int32_t{70000}), 4, SQL_C_SHORT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"-32768 to SHORT", L, bytes_of(std::int32_t{-32768}), 4, SQL_C_SSHORT, 0, 0, OK, "",
         bytes_of(std::int16_t{-32768}), 2},
        {"a SHORT cell to LONG", SQL_C_SHORT, bytes_of(std::int16_t{-7}), 2, L, 0, 0, OK, "", bytes_of(std::int32_t{-7}), 4},
        {"2^63 to SBIGINT", D, bytes_of(two_63), 8, SQL_C_SBIGINT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"-2^63 to SBIGINT", D, bytes_of(-two_63), 8, SQL_C_SBIGINT, 0, 0, OK, "", bytes_of(INT64_MIN), 8},
        {"2^63 to UBIGINT", D, bytes_of(two_63), 8, SQL_C_UBIGINT, 0, 0, OK, "",
         bytes_of(std::uint64_t{1} << 63), 8},
        {"NaN to LONG", D, bytes_of(nan_value), 8, L, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"NaN to UTINYINT", D, bytes_of(nan_value), 8, SQL_C_UTINYINT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"NaN to SBIGINT", D, bytes_of(nan_value), 8, SQL_C_SBIGINT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"bigint to LONG", SQL_C_SBIGINT, bytes_of(std::int64_t{1} << 40), 8, L, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"bigint to SBIGINT", SQL_C_SBIGINT, bytes_of(INT64_MIN), 8, SQL_C_SBIGINT, 0, 0, OK, "", bytes_of(INT64_MIN), 8},

        // Text to numbers: full width, no silent 0, the C locale's form.
        {"abc to LONG", C, text_cell("abc", 11), 3, L, 0, 0, ERR, "22018", "", UNTOUCHED},
        {"empty text to LONG", C, text_cell("", 11), 0, L, 0, 0, ERR, "22018", "", UNTOUCHED},
        {"' 42 ' to LONG", C, text_cell(" 42 ", 11), 4, L, 0, 0, OK, "", bytes_of(std::int32_t{42}), 4},
        {"+7 to LONG", C, text_cell("+7", 11), 2, L, 0, 0, OK, "", bytes_of(std::int32_t{7}), 4},
        {"'3.75' to LONG", C, text_cell("3.75", 11), 4, L, 0, 0, INFO, "01S07", bytes_of(std::int32_t{3}), 4},
        {"'1e3' to LONG", C, text_cell("1e3", 11), 3, L, 0, 0, OK, "", bytes_of(std::int32_t{1000}), 4},
        {"'70000' to SHORT", C, text_cell("70000", 11), 5, SQL_C_SHORT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"2^31 text to LONG", C, text_cell("2147483648", 11), 10, L, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"2^63 text to SBIGINT", C, text_cell("9223372036854775808", 21), 19, SQL_C_SBIGINT, 0, 0, ERR, "22003", "",
         UNTOUCHED},
        {"-2^63 text to SBIGINT", C, text_cell("-9223372036854775808", 21), 20, SQL_C_SBIGINT, 0, 0, OK, "",
         bytes_of(INT64_MIN), 8},
        {"2^64-1 text to UBIGINT", C, text_cell("18446744073709551615", 21), 20, SQL_C_UBIGINT, 0, 0, OK, "",
         bytes_of(UINT64_MAX), 8},
        {"'2.5' to DOUBLE", C, text_cell("2.5", 11), 3, D, 0, 0, OK, "", bytes_of(2.5), 8},
        {"'1,5' to DOUBLE", C, text_cell("1,5", 11), 3, D, 0, 0, ERR, "22018", "", UNTOUCHED},
        {"'1e400' to DOUBLE", C, text_cell("1e400", 11), 5, D, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"'1' to BIT", C, text_cell("1", 11), 1, SQL_C_BIT, 0, 0, OK, "", "\x01", 1},

        // Numerics: range-checked at every width.
        {"numeric 70000 to SHORT", SQL_C_NUMERIC, bytes_of(numeric(70000, 0)), 19, SQL_C_SHORT, 0, 0, ERR, "22003",
         "", UNTOUCHED},
        {"numeric 128 to STINYINT", SQL_C_NUMERIC, bytes_of(numeric(128, 0)), 19, SQL_C_STINYINT, 0, 0, ERR, "22003",
         "", UNTOUCHED},
        {"numeric -128 to STINYINT", SQL_C_NUMERIC, bytes_of(numeric(128, 0, true)), 19, SQL_C_STINYINT, 0, 0, OK, "",
         "\x80", 1},
        {"numeric -3.75 to LONG", SQL_C_NUMERIC, bytes_of(numeric(375, 2, true)), 19, L, 0, 0, INFO, "01S07",
         bytes_of(std::int32_t{-3}), 4},
        {"numeric -0.05 to CHAR", SQL_C_NUMERIC, bytes_of(numeric(5, 2, true)), 19, C, 20, 0, OK, "", text("-0.05"), 5},
        {"numeric -0.05 to DOUBLE", SQL_C_NUMERIC, bytes_of(numeric(5, 2, true)), 19, D, 0, 0, OK, "",
         bytes_of(-0.05), 8},
        {"double -0.05 to NUMERIC", D, bytes_of(-0.05), 8, SQL_C_NUMERIC, 0, 0, OK, "",
         bytes_of(numeric(5, 2, true)), 19},
        {"double 0.125 to NUMERIC", D, bytes_of(0.125), 8, SQL_C_NUMERIC, 0, 0, INFO, "01S07",
         bytes_of(numeric(13, 2)), 19},
        {"NaN to NUMERIC", D, bytes_of(nan_value), 8, SQL_C_NUMERIC, 0, 0, ERR, "22003", "", UNTOUCHED},

        // Bits.
        {"2 to BIT", L, bytes_of(std::int32_t{2}), 4, SQL_C_BIT, 0, 0, ERR, "22003", "", UNTOUCHED},
        {"0.5 to BIT", D, bytes_of(0.5), 8, SQL_C_BIT, 0, 0, INFO, "01S07", std::string(1, '\0'), 1},
        {"1.5 to BIT", D, bytes_of(1.5), 8, SQL_C_BIT, 0, 0, INFO, "01S07", "\x01", 1},
        {"-0.5 to BIT", D, bytes_of(-0.5), 8, SQL_C_BIT, 0, 0, ERR, "22003", "", UNTOUCHED},

        // Text of every kind: nothing lost.
        {"1e308 to CHAR", D, bytes_of(1e308), 8, C, 40, 0, OK, "", text("1e+308"), 6},
        {"1.23456789 to CHAR", D, bytes_of(1.23456789), 8, C, 40, 0, OK, "", text("1.23456789"), 10},
        {"1e-7 to CHAR", D, bytes_of(1e-7), 8, C, 40, 0, OK, "", text("1e-07"), 5},
        {"a FLOAT cell's 1.1 to CHAR", SQL_C_FLOAT, bytes_of(1.1f), 4, C, 40, 0, OK, "", text("1.1"), 3},
        {"-2147483648 to CHAR", L, bytes_of(INT32_MIN), 4, C, 40, 0, OK, "", text("-2147483648"), 11},
        {"bigint to CHAR", SQL_C_SBIGINT, bytes_of(INT64_MIN), 8, C, 40, 0, OK, "", text("-9223372036854775808"), 20},
        {"binary to CHAR", B, std::string("\x01\xab\xff", 3), 3, C, 40, 0, OK, "", text("01ABFF"), 6},
        {"date to CHAR", SQL_C_TYPE_DATE, bytes_of(SQL_DATE_STRUCT{2024, 2, 29}), 6, C, 40, 0, OK, "",
         text("2024-02-29"), 10},
        {"time to CHAR", SQL_C_TYPE_TIME, bytes_of(SQL_TIME_STRUCT{7, 8, 9}), 6, C, 40, 0, OK, "", text("07:08:09"), 8},
        {"timestamp to CHAR keeps the fraction", SQL_C_TYPE_TIMESTAMP,
         bytes_of(timestamp(2024, 2, 29, 13, 14, 15, 250000000)), 16, C, 40, 0, OK, "",
         text("2024-02-29 13:14:15.25"), 22},
        {"timestamp without fraction to CHAR", SQL_C_TYPE_TIMESTAMP, bytes_of(timestamp(1999, 12, 31, 23, 59, 58)), 16,
         C, 40, 0, OK, "", text("1999-12-31 23:59:58"), 19},
        {"interval to CHAR", SQL_C_INTERVAL_YEAR_TO_MONTH, bytes_of(interval(SQL_IS_YEAR_TO_MONTH, true, 1, 2)), 28, C,
         40, 0, OK, "", text("-1-2"), 4},
        {"GUID to CHAR", SQL_C_GUID, bytes_of(guid_value), 16, C, 40, 0, OK, "",
         text("12345678-9abc-def0-0123-456789abcdef"), 36},

        // Character targets: cuts, SQL_NO_TOTAL, the cache's mark.
        {"10 characters into 4 bytes", C, text_cell("abcdefghij", 11), 10, C, 4, 0, INFO, "01004", text("abc"), 10},
        {"... from offset 3", C, text_cell("abcdefghij", 11), 10, C, 4, 3, INFO, "01004", text("def"), 7},
        {"... the last piece", C, text_cell("abcdefghij", 11), 10, C, 4, 9, OK, "", text("j"), 1},
        {"... after the last piece", C, text_cell("abcdefghij", 11), 10, C, 4, 10, SQL_NO_DATA, "", "", UNTOUCHED},
        {"a length past the cell reads only the cell", C, text_cell("abcde", 6), 10, C, 40, 0, INFO, "01004",
         text("abcde"), 10},
        {"the cache's mark", C, text_cell("abcde", 6), 5, C, 40, 0, INFO, "01004", text("abcde"), SQL_NO_TOTAL, true},
        {"SQL_NO_TOTAL text", C, text_cell("abcdefg", 8), SQL_NO_TOTAL, C, 40, 0, INFO, "01004", text("abcdefg"),
         SQL_NO_TOTAL},
        {"SQL_NO_TOTAL text, shorter than its cell", C, text_cell("ab", 8), SQL_NO_TOTAL, C, 40, 0, INFO, "01004",
         text("ab"), SQL_NO_TOTAL},
        {"SQL_NO_TOTAL is not NULL", L, bytes_of(std::int32_t{5}), SQL_NO_TOTAL, L, 0, 0, OK, "",
         bytes_of(std::int32_t{5}), 4},
        {"a text with no terminator in its cell", C, std::string("abcdef", 6), SQL_NO_TOTAL, C, 40, 0, INFO, "01004",
         text("abcde"), SQL_NO_TOTAL},

        // Binary targets.
        {"binary cell into 2 bytes", B, std::string("\x01\x02\x03", 3), 3, B, 2, 0, INFO, "01004", "\x01\x02", 3},
        {"binary cut by the cache", B, std::string("\x01\x02\x03\x04", 4), 9, B, 20, 0, INFO, "01004",
         "\x01\x02\x03\x04", 9},
        {"text to BINARY: its characters", C, text_cell("xyz", 11), 3, B, 20, 0, OK, "", "xyz", 3},
        {"LONG to BINARY: its own bytes", L, bytes_of(std::int32_t{-2}), 4, B, 20, 0, OK, "",
         bytes_of(std::int32_t{-2}), 4},
        {"SHORT to BINARY: its own bytes", SQL_C_SHORT, bytes_of(std::int16_t{258}), 2, B, 20, 0, OK, "", "\x02\x01", 2},
        {"GUID to BINARY", SQL_C_GUID, bytes_of(guid_value), 16, B, 20, 0, OK, "", bytes_of(guid_value), 16},

        // Dates and times.
        {"timestamp to DATE drops the time", SQL_C_TYPE_TIMESTAMP, bytes_of(timestamp(2024, 2, 29, 13, 14, 15)), 16,
         SQL_C_TYPE_DATE, 0, 0, INFO, "01S07", bytes_of(SQL_DATE_STRUCT{2024, 2, 29}), 6},
        {"midnight to DATE", SQL_C_TYPE_TIMESTAMP, bytes_of(timestamp(2024, 2, 29, 0, 0, 0)), 16, SQL_C_TYPE_DATE, 0,
         0, OK, "", bytes_of(SQL_DATE_STRUCT{2024, 2, 29}), 6},
        {"timestamp to TIME drops the fraction", SQL_C_TYPE_TIMESTAMP, bytes_of(timestamp(2024, 2, 29, 1, 2, 3, 4)),
         16, SQL_C_TYPE_TIME, 0, 0, INFO, "01S07", bytes_of(SQL_TIME_STRUCT{1, 2, 3}), 6},
        {"text with a fraction to TIMESTAMP", C, text_cell("1999-12-31 23:59:58.5", 30), 21, SQL_C_TYPE_TIMESTAMP, 0,
         0, OK, "", bytes_of(timestamp(1999, 12, 31, 23, 59, 58, 500000000)), 16},
        {"text without a fraction to TIMESTAMP", C, text_cell("1999-12-31 23:59:58", 30), 19, SQL_C_TYPE_TIMESTAMP, 0,
         0, OK, "", bytes_of(timestamp(1999, 12, 31, 23, 59, 58)), 16},
        {"date to TIMESTAMP at midnight", SQL_C_TYPE_DATE, bytes_of(SQL_DATE_STRUCT{2000, 1, 2}), 6,
         SQL_C_TYPE_TIMESTAMP, 0, 0, OK, "", bytes_of(timestamp(2000, 1, 2, 0, 0, 0)), 16},
        {"text to DATE", C, text_cell("2024-02-29", 30), 10, SQL_C_TYPE_DATE, 0, 0, OK, "",
         bytes_of(SQL_DATE_STRUCT{2024, 2, 29}), 6},
        {"no 29 February in 2023", C, text_cell("2023-02-29", 30), 10, SQL_C_TYPE_DATE, 0, 0, ERR, "22008", "",
         UNTOUCHED},
        {"hour 24", C, text_cell("24:00:00", 30), 8, SQL_C_TYPE_TIME, 0, 0, ERR, "22008", "", UNTOUCHED},
        {"date to LONG", SQL_C_TYPE_DATE, bytes_of(SQL_DATE_STRUCT{2000, 1, 2}), 6, L, 0, 0, ERR, "07006", "",
         UNTOUCHED},
        {"time to DATE", SQL_C_TYPE_TIME, bytes_of(SQL_TIME_STRUCT{1, 2, 3}), 6, SQL_C_TYPE_DATE, 0, 0, ERR, "07006",
         "", UNTOUCHED},

        // Intervals.
        {"90061 seconds to DAY_TO_SECOND", SQL_C_INTERVAL_SECOND, bytes_of(interval(SQL_IS_SECOND, false, 0, 0, 0, 90061)),
         28, SQL_C_INTERVAL_DAY_TO_SECOND, 0, 0, OK, "",
         bytes_of(interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1)), 28},
        {"90061 seconds to DAY", SQL_C_INTERVAL_SECOND, bytes_of(interval(SQL_IS_SECOND, false, 0, 0, 0, 90061)), 28,
         SQL_C_INTERVAL_DAY, 0, 0, ERR, "01004", "", UNTOUCHED},
        {"1.5 seconds to MINUTE_TO_SECOND", SQL_C_INTERVAL_SECOND,
         bytes_of(interval(SQL_IS_SECOND, true, 0, 0, 0, 61, 500000000)), 28, SQL_C_INTERVAL_MINUTE_TO_SECOND, 0, 0,
         OK, "", bytes_of(interval(SQL_IS_MINUTE_TO_SECOND, true, 0, 0, 1, 1, 500000000)), 28},
        {"a fraction to HOUR_TO_MINUTE", SQL_C_INTERVAL_SECOND,
         bytes_of(interval(SQL_IS_SECOND, false, 0, 0, 0, 120, 1)), 28, SQL_C_INTERVAL_HOUR_TO_MINUTE, 0, 0, INFO,
         "01S07", bytes_of(interval(SQL_IS_HOUR_TO_MINUTE, false, 0, 0, 2)), 28},
        {"-14 months to YEAR_TO_MONTH", SQL_C_INTERVAL_MONTH, bytes_of(interval(SQL_IS_MONTH, true, 0, 14)), 28,
         SQL_C_INTERVAL_YEAR_TO_MONTH, 0, 0, OK, "", bytes_of(interval(SQL_IS_YEAR_TO_MONTH, true, 1, 2)), 28},
        {"-14 months to YEAR", SQL_C_INTERVAL_MONTH, bytes_of(interval(SQL_IS_MONTH, true, 0, 14)), 28,
         SQL_C_INTERVAL_YEAR, 0, 0, ERR, "01004", "", UNTOUCHED},
        {"-14 months to DAY", SQL_C_INTERVAL_MONTH, bytes_of(interval(SQL_IS_MONTH, true, 0, 14)), 28,
         SQL_C_INTERVAL_DAY, 0, 0, ERR, "07006", "", UNTOUCHED},
        {"-14 months to LONG", SQL_C_INTERVAL_MONTH, bytes_of(interval(SQL_IS_MONTH, true, 0, 14)), 28, L, 0, 0, OK, "",
         bytes_of(std::int32_t{-14}), 4},
        {"-14 months to ULONG", SQL_C_INTERVAL_MONTH, bytes_of(interval(SQL_IS_MONTH, true, 0, 14)), 28, SQL_C_ULONG, 0,
         0, ERR, "22003", "", UNTOUCHED},
        {"a multi-field interval to LONG", SQL_C_INTERVAL_YEAR_TO_MONTH,
         bytes_of(interval(SQL_IS_YEAR_TO_MONTH, false, 1, 2)), 28, L, 0, 0, ERR, "07006", "", UNTOUCHED},
        {"-5 to DAY", L, bytes_of(std::int32_t{-5}), 4, SQL_C_INTERVAL_DAY, 0, 0, OK, "",
         bytes_of(interval(SQL_IS_DAY, true, 5)), 28},
        {"-5 to DAY_TO_HOUR", L, bytes_of(std::int32_t{-5}), 4, SQL_C_INTERVAL_DAY_TO_HOUR, 0, 0, ERR, "22015", "",
         UNTOUCHED},
        {"bigint 2^32 to DAY", SQL_C_SBIGINT, bytes_of(std::int64_t{1} << 32), 8, SQL_C_INTERVAL_DAY, 0, 0, ERR, "22015",
         "", UNTOUCHED},
        {"'1-12' to YEAR_TO_MONTH", C, text_cell("1-12", 20), 4, SQL_C_INTERVAL_YEAR_TO_MONTH, 0, 0, ERR, "22015", "",
         UNTOUCHED},
        {"'1:2' to DAY_TO_SECOND", C, text_cell("1:2", 20), 3, SQL_C_INTERVAL_DAY_TO_SECOND, 0, 0, ERR, "22018", "",
         UNTOUCHED},
        {"a SECOND interval to NUMERIC", SQL_C_INTERVAL_SECOND,
         bytes_of(interval(SQL_IS_SECOND, true, 0, 0, 0, 7, 5)), 28, SQL_C_NUMERIC, 0, 0, INFO, "01S07",
         bytes_of(numeric(700, 2, true)), 19},
        {"an interval to DOUBLE", SQL_C_INTERVAL_DAY, bytes_of(interval(SQL_IS_DAY, false, 3)), 28, D, 0, 0, ERR,
         "07006", "", UNTOUCHED},

        // GUIDs.
        {"GUID to GUID", SQL_C_GUID, bytes_of(guid_value), 16, SQL_C_GUID, 0, 0, OK, "", bytes_of(guid_value), 16},
        {"GUID text to GUID", C, text_cell("{12345678-9ABC-def0-0123-456789abcdef}", 40), 38, SQL_C_GUID, 0, 0, OK, "",
         bytes_of(guid_value), 16},
        {"GUID to LONG", SQL_C_GUID, bytes_of(guid_value), 16, L, 0, 0, ERR, "07006", "", UNTOUCHED},

        // Cells that cannot be what they say.
        {"an interval cell of another kind's type", SQL_C_INTERVAL_DAY, bytes_of(interval(SQL_IS_YEAR, false, 3)), 28,
         C, 40, 0, ERR, "HY000", "", UNTOUCHED},
        {"an interval type past 13", SQL_C_INTERVAL_DAY, bytes_of(interval(99, false, 3)),
         28, C, 40, 0, ERR, "HY000", "", UNTOUCHED},
        {"a LONG cell of 2 bytes", L, std::string("\x01\x02", 2), 4, C, 40, 0, ERR, "HY000", "", UNTOUCHED},
        {"an unknown target", L, bytes_of(std::int32_t{1}), 4, 55, 40, 0, ERR, "07006", "", UNTOUCHED},
    };
    // The rows are independent of each other, so they can be added, removed or reordered freely.
    for (const row &r : rows)
        run(r);
}

// A numeric target without a precision of the application's takes the
// column's scale; with one, the ARD record's.
TEST(ConvertCells, NumericTargetTakesTheColumnsScale)
{
    statement s;
    // The hardest 64-bit value for a numeric: its magnitude, 2^63, has no signed 64-bit form, so
    // negating it as an int64 would overflow.
    const std::int64_t v = INT64_MIN;
    // In order: type, data, length, capacity, the cache's truncation mark and the offset.
    const kivc_cell cell{SQL_C_SBIGINT, &v, 8, 8, false, 0};
    kivc_value value{};
    // 19 digits and a scale of 0, so the text expected below has no decimal point.
    set_value(&value, cell, 19, 19, 0);
    SQL_NUMERIC_STRUCT out{};
    SQLLEN length = 0;
    // ASSERT, because the numeric is read straight afterwards and would hold only zeros after a
    // failure.
    ASSERT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_NUMERIC, 0, &out, 0, &length, &length, 0, &value), SQL_SUCCESS);
    char t[64];
    // Comparing the text checks sign, magnitude and scale together: a wrong scale would move or
    // add a decimal point.
    numeric_to_string(&out, t, sizeof t, nullptr);
    EXPECT_STREQ(t, "-9223372036854775808");

    // An ARD record the application made numeric with a precision gives its scale.
    s.ard.desc.records[1].concise_type = SQL_C_NUMERIC;
    // 30 leaves room for the 19 digits and the 3 decimals asked for below, 22 in total.
    s.ard.desc.records[1].precision = 30;
    s.ard.desc.records[1].scale = 3;
    // The value is loaded again so that the second conversion starts from the cell at offset 0,
    // with nothing kept from the first.
    set_value(&value, cell, 19, 19, 0);
    ASSERT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_NUMERIC, 0, &out, 0, &length, &length, 0, &value), SQL_SUCCESS);
    numeric_to_string(&out, t, sizeof t, nullptr);
    EXPECT_STREQ(t, "-9223372036854775808.000");
    // The precision is the record's 30 and not the column's 19.
    EXPECT_EQ(out.precision, 30);
}

// One statement runs through the whole test, so its diagnostics accumulate and the later checks
// depend on the order of the calls before them.
TEST(ConvertCells, NullsColumnsAndDefaults)
{
    // Two columns, which makes column 3 the first one out of range.
    statement s(2);
    const std::int32_t v = 12;
    kivc_value value{};
    SQLLEN indicator = 0;
    // The length alone makes the cell NULL: its data pointer is valid and holds 12.
    set_value(&value, {SQL_C_LONG, &v, SQL_NULL_DATA, 4, false, 0}, 10, 10, 0);
    // A NULL value stores just the indicator, so no target buffer is needed.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_LONG, 0, nullptr, 0, &indicator, &indicator, 0, &value), SQL_SUCCESS);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    // With nowhere to report the NULL, the same call has to fail with 22002.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_LONG, 0, nullptr, 0, nullptr, nullptr, 0, &value), SQL_ERROR);
    EXPECT_EQ(s.sqlstate(), "22002");
    // The 22002 record is still in the list, so the 07009 of this call is record 2.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 3, SQL_C_LONG, 0, nullptr, 0, &indicator, &indicator, 0, &value), SQL_ERROR);
    EXPECT_EQ(s.sqlstate(2), "07009");

    // The diagnostics of a conversion: class origin UNKNOWN, the data
    // source as server name, the component's prefix.
    const diag_record *r = diag_get_record(&s.stmt.diag, 1);
    // ASSERT, since the record is dereferenced on the next lines.
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->class_origin, "UNKNOWN");
    // 22002 belongs to the SQL standard. A state that ODBC itself defines, such as the 01S07
    // further down, names "ODBC 3.0" here.
    EXPECT_STREQ(r->subclass_origin, "ISO 9075");
    EXPECT_STREQ(r->server_name, "cachedsn");
    EXPECT_STREQ(r->message, "[Quillmar ODBC (Client)]Indicator variable required but not supplied");
    EXPECT_EQ(r->native, 0);

    // SQL_C_DEFAULT: the ARD record's type; NUMERIC becomes characters.
    const SQL_NUMERIC_STRUCT n = numeric(5, 2, true);
    // The number given to kivc_extract_data picks the ARD record, while the data comes from value.
    // So one kivc_value can be reloaded and used for either column.
    set_value(&value, {SQL_C_NUMERIC, &n, 19, 19, false, 0}, 10, 10, 2);
    s.ard.desc.records[2].concise_type = SQL_C_NUMERIC;
    char text[16];
    SQLLEN length = 0;
    // The text needs a real BufferLength although the record says NUMERIC: -0.05 arrives as five
    // characters and a terminator.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 2, SQL_C_DEFAULT, 0, text, sizeof text, &length, &length, 0, &value),
              SQL_SUCCESS);
    EXPECT_STREQ(text, "-0.05");
    // The same default on a LONG record stays a LONG, so the target here is an int32 and not text.
    s.ard.desc.records[1].concise_type = SQL_C_LONG;
    std::int32_t out = 0;
    set_value(&value, {SQL_C_LONG, &v, 4, 4, false, 0}, 10, 10, 0);
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_DEFAULT, 0, &out, 0, &length, &length, 0, &value), SQL_SUCCESS);
    EXPECT_EQ(out, 12);

    // A warning is posted but never recorded as the statement's error.
    s.stmt.diag.return_code = SQL_SUCCESS;
    const double d = 3.75;
    set_value(&value, {SQL_C_DOUBLE, &d, 8, 8, false, 0}, 15, 15, 0);
    // 3.75 loses its fraction and becomes 3, hence the warning.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_LONG, 0, &out, 0, &length, &length, 0, &value),
              SQL_SUCCESS_WITH_INFO);
    // The warning is the newest record, and as numbers start at 1 the count is also its number.
    // Records 1 and 2 are still the earlier errors.
    r = diag_get_record(&s.stmt.diag, s.stmt.diag.record_count);
    EXPECT_STREQ(r->sqlstate, "01S07");
    EXPECT_STREQ(r->subclass_origin, "ODBC 3.0");
    // The two failures above had left SQL_ERROR here, which is why it was reset before the call.
    EXPECT_EQ(s.stmt.diag.return_code, SQL_SUCCESS);

    // No target: the length alone.
    set_value(&value, {SQL_C_LONG, &v, 4, 4, false, 0}, 10, 10, 0);
    // A null target with a length pointer is no error: the size of the value is reported and
    // nothing is copied.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_LONG, 0, nullptr, 0, &length, &length, 0, &value), SQL_SUCCESS);
    EXPECT_EQ(length, 4);
}

// Calls SQLGetData's way over one cell until SQL_NO_DATA, carrying the
// offset as the cache keeps it; each piece's result, length and bytes.
struct piece {
    // length is what was left before the call and bytes is what the call delivered, without the
    // terminator. In every piece but the last the first is the larger.
    SQLRETURN rc;
    SQLLEN length;
    std::string bytes;
};

// The final SQL_NO_DATA is stored as an element of its own, so the result has one entry more than
// there are pieces of data.
std::vector<piece> pieces(const kivc_cell &first, SQLSMALLINT target_type, SQLLEN buffer_length)
{
    statement s;
    // A copy, so that moving the offset leaves the caller's cell alone; the data itself is still
    // borrowed.
    kivc_cell cell = first;
    std::vector<piece> out;
    // The limit stops the loop if a conversion fails or does not advance. The tests here need five
    // calls at most.
    for (int call = 0; call < 20; ++call) {
        kivc_value value{};
        // The value is built anew for each call, so the cell's offset is the one thing carried
        // from piece to piece.
        set_value(&value, cell, 100, 100, 0);
        // Eight spare bytes keep the index got inside the vector even when a binary piece fills
        // the buffer, and the 'x' filling makes a missing terminator visible.
        std::vector<char> target(static_cast<std::size_t>(buffer_length) + 8, 'x');
        SQLLEN length = UNTOUCHED;
        const SQLRETURN rc = kivc_extract_data(&s.stmt, 1, target_type, 0, target.data(), buffer_length, &length,
                                               &length, 0, &value);
        if (rc == SQL_NO_DATA) {
            out.push_back({rc, length, ""});
            // Once at the end, further calls must not move the offset.
            EXPECT_EQ(value.offset, cell.offset);
            return out;
        }
        // The offset counts units of the target, not bytes of the cell: for binary as text it
        // counts hexadecimal digits. The advance is therefore also the size of the piece.
        const SQLLEN got = value.offset - cell.offset;
        out.push_back({rc, length, std::string(target.data(), static_cast<std::size_t>(got))});
        if (target_type == SQL_C_CHAR) {
            // BufferLength includes the terminator, so a cut piece of text is one character
            // shorter than the buffer.
            EXPECT_EQ(target[static_cast<std::size_t>(got)], '\0');
        }
        cell.offset = value.offset;
    }
    ADD_FAILURE() << "no end";
    return out;
}

TEST(ConvertCells, SeventyCharactersInThirtyBytePieces)
{
    std::string chars;
    // The letters repeat every 26, which does not divide the piece size of 29, so a piece read
    // from the wrong place would differ.
    for (int i = 0; i < 70; ++i)
        chars += static_cast<char>('A' + i % 26);
    const std::string cell = text_cell(chars, 71);
    const std::vector<piece> got = pieces({SQL_C_CHAR, cell.data(), 70, 71, false, 0}, SQL_C_CHAR, 30);
    // ASSERT, because the loop below indexes three arrays of four with the size of got.
    ASSERT_EQ(got.size(), 4u);
    const SQLRETURN rcs[] = {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS, SQL_NO_DATA};
    // Each length is taken before its piece is removed: 70, then 70 - 29 = 41, then 41 - 29 = 12.
    // SQL_NO_DATA stores none.
    const SQLLEN lengths[] = {70, 41, 12, UNTOUCHED};
    // A buffer of 30 holds 29 characters and a terminator; 29 + 29 + 12 = 70.
    const std::size_t sizes[] = {29, 29, 12, 0};
    std::string joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rc, rcs[i]) << i;
        EXPECT_EQ(got[i].length, lengths[i]) << i;
        EXPECT_EQ(got[i].bytes.size(), sizes[i]) << i;
        joined += got[i].bytes;
    }
    EXPECT_EQ(joined, chars);
}

TEST(ConvertCells, BinaryPiecesConcatenateToTheOriginal)
{
    std::string bytes;
    // 37 is odd, so the 100 bytes modulo 256 are all different. They begin with a zero, which
    // would end the data at once if it were handled as text.
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i * 37);
    const std::vector<piece> got = pieces({SQL_C_BINARY, bytes.data(), 100, 100, false, 0}, SQL_C_BINARY, 30);
    // Binary data has no terminator and uses all 30 bytes: 30, 30, 30 and 10, then SQL_NO_DATA.
    ASSERT_EQ(got.size(), 5u);
    std::string joined;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].rc, i < 3 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << i;
        // 100, 70, 40 and 10 bytes were left before the four calls.
        EXPECT_EQ(got[i].length, 100 - 30 * static_cast<SQLLEN>(i)) << i;
        joined += got[i].bytes;
    }
    EXPECT_EQ(got[4].rc, SQL_NO_DATA);
    EXPECT_EQ(joined, bytes);

    // A binary cell as text continues in hexadecimal digits.
    const std::vector<piece> hex = pieces({SQL_C_BINARY, bytes.data(), 20, 100, false, 0}, SQL_C_CHAR, 16);
    std::string digits;
    for (const piece &p : hex)
        digits += p.bytes;
    // 15 + 15 + 10 digits and then SQL_NO_DATA. Fifteen is odd, so the two digits of one byte fall
    // into different calls and the offset has to be able to stop between them.
    EXPECT_EQ(hex.size(), 4u);
    EXPECT_EQ(digits.size(), 40u);
    // The first three bytes are 0, 37 and 74, in capitals 00, 25 and 4A.
    EXPECT_EQ(digits.substr(0, 6), "00254A");
}

TEST(ConvertCells, OtherKindsAsTextContinueFromTheirOffset)
{
    const std::int64_t v = 1234567890123;
    // Thirteen digits at four per call, as the fifth byte is the terminator: 4 + 4 + 4 + 1, then
    // SQL_NO_DATA.
    const std::vector<piece> got = pieces({SQL_C_SBIGINT, &v, 8, 8, false, 0}, SQL_C_CHAR, 5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].bytes + got[1].bytes + got[2].bytes + got[3].bytes, "1234567890123");
    // The whole text's length is known at the first call, though the cell is an 8-byte integer.
    EXPECT_EQ(got[0].length, 13);
    EXPECT_EQ(got[3].rc, SQL_SUCCESS);
    EXPECT_EQ(got[4].rc, SQL_NO_DATA);

    // A first call starts the value again.
    statement s;
    kivc_value value{};
    // Offset 13 is the end of the 13 digits, where the loop above got SQL_NO_DATA.
    set_value(&value, {SQL_C_SBIGINT, &v, 8, 8, false, 13}, 19, 19, 0);
    char text[32];
    SQLLEN length = 0;
    // The 1 before &value marks a first call: the offset is ignored and the full text comes back.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_CHAR, 0, text, sizeof text, &length, &length, 1, &value), SQL_SUCCESS);
    EXPECT_STREQ(text, "1234567890123");
}

// Every form interval_as_text writes reads back as the same interval, through
// a character cell to the interval's own type.
TEST(ConvertCells, IntervalTextsReadBack)
{
    // Each of the 13 interval kinds appears. The values also try the largest unsigned year,
    // leading fields beyond a day or an hour (25 hours, 90 minutes), and a negative interval whose
    // fields are zero but for one billionth of a second, where the sign must not get lost.
    const SQL_INTERVAL_STRUCT values[] = {
        interval(SQL_IS_YEAR, false, 4294967295u),
        interval(SQL_IS_MONTH, true, 0, 14),
        interval(SQL_IS_DAY, true, 5),
        interval(SQL_IS_HOUR, false, 0, 25),
        interval(SQL_IS_MINUTE, false, 0, 0, 90),
        interval(SQL_IS_SECOND, true, 0, 0, 0, 90061, 500000000),
        interval(SQL_IS_YEAR_TO_MONTH, true, 1, 2),
        interval(SQL_IS_DAY_TO_HOUR, false, 1, 23),
        interval(SQL_IS_DAY_TO_MINUTE, false, 1, 1, 59),
        interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1),
        interval(SQL_IS_DAY_TO_SECOND, true, 0, 0, 0, 0, 1),
        interval(SQL_IS_HOUR_TO_MINUTE, false, 0, 100, 5),
        interval(SQL_IS_HOUR_TO_SECOND, true, 0, 1, 2, 3, 120000000),
        interval(SQL_IS_MINUTE_TO_SECOND, false, 0, 0, 2, 3, 999999999),
    };
    for (const SQL_INTERVAL_STRUCT &iv : values) {
        char text[64];
        // ASSERT, since the text is the input of the rest of this round.
        ASSERT_GT(interval_as_text(&iv, text, sizeof text), 0);
        SCOPED_TRACE(text);
        statement s;
        const std::string cell = text_cell(text, 64);
        kivc_value value{};
        // The length is the text's own, while the capacity is the full 64 with zeros behind the
        // text.
        set_value(&value, {SQL_C_CHAR, cell.data(), static_cast<SQLLEN>(std::strlen(text)), 64, false, 0}, 63, 63, 0);
        SQL_INTERVAL_STRUCT back{};
        SQLLEN length = 0;
        // In ODBC the C type of an interval is its interval_type plus 100: SQL_IS_YEAR is 1 and
        // SQL_C_INTERVAL_YEAR is 101.
        const auto type = static_cast<SQLSMALLINT>(iv.interval_type + 100);
        ASSERT_EQ(kivc_extract_data(&s.stmt, 1, type, 0, &back, 0, &length, &length, 0, &value), SQL_SUCCESS)
            << s.sqlstate();
        // Type, sign and fields are compared at once, and so are the padding bytes and the fields
        // the kind does not use, which have to be zero on both sides.
        EXPECT_EQ(bytes_of(back), bytes_of(iv));
        // 4 bytes of type, 2 of sign, 2 of padding and 20 for the five day-second fields.
        EXPECT_EQ(length, 28);
    }
}

// Numbers read and written the same with a comma-decimal LC_NUMERIC in force.
TEST(ConvertCells, LocaleIndependent)
{
    // The locale is built in a directory of its own, so the test does not depend on the locales
    // installed. The process id keeps parallel runs apart.
    const char *tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/qm_convert_locale." + std::to_string(getpid());
    const std::string make = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    // A machine without localedef skips the test instead of failing it.
    if (std::system(("mkdir -p " + dir).c_str()) != 0 || std::system(make.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
    // The C library looks for locales in LOCPATH, so it has to be set before setlocale is asked
    // for the new one.
    setenv("LOCPATH", dir.c_str(), 1);
    const char *was = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = was ? was : "C";
    // setlocale returns null and changes nothing if the locale cannot be loaded, so LOCPATH is all
    // there is to undo.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no de_DE.UTF-8";
    }
    char probe[16];
    // Shows that plain printf formatting now writes a comma. Without this the conversions below
    // could pass under the C locale and prove nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale is not in force";

    statement s;
    const double d = 1.5;
    kivc_value value{};
    set_value(&value, {SQL_C_DOUBLE, &d, 8, 8, false, 0}, 15, 15, 0);
    char text[16];
    SQLLEN length = 0;
    // EXPECT from here on: an ASSERT would leave the test early and the comma locale would stay in
    // force for the tests that follow.
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_CHAR, 0, text, sizeof text, &length, &length, 0, &value), SQL_SUCCESS);
    EXPECT_STREQ(text, "1.5");
    const std::string cell = text_cell("1.5", 8);
    // The way back: a reader that followed the locale would stop at the point and see 1 instead of
    // 1.5.
    set_value(&value, {SQL_C_CHAR, cell.data(), 3, 8, false, 0}, 7, 7, 0);
    double back = 0;
    EXPECT_EQ(kivc_extract_data(&s.stmt, 1, SQL_C_DOUBLE, 0, &back, 0, &length, &length, 0, &value), SQL_SUCCESS);
    // 1.5 is exact in binary, so plain equality is right here.
    EXPECT_EQ(back, 1.5);

    // The locale belongs to the whole process, so it is put back before its files are removed.
    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
