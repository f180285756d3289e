// libqmextra: numerics exact at both ends of their range, the interval texts
// and counts, today's date and the truncating copy.
#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "qmextra.h"

namespace {

using u128 = unsigned __int128;

// The largest signed 128-bit value, 39 digits long, so one digit more than the precision of 38
// that numeric() records.
const u128 TWO_127_MINUS_1 = (static_cast<u128>(1) << 127) - 1;
// The largest magnitude the 16 bytes of val can hold, 2^128 - 1.
const u128 ALL_ONES = ~static_cast<u128>(0);

// Builds the value magnitude / 10^scale, so numeric(12345, 2) is 123.45 and numeric(12, -2) is
// 1200. The scale has to lie in -128..127 to survive the cast.
SQL_NUMERIC_STRUCT numeric(u128 magnitude, int scale, bool negative = false)
{
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = negative ? 0 : 1;
    // val is little-endian whatever the host: 12345 is 0x3039, so val[0] becomes 0x39 and val[1]
    // 0x30.
    for (int i = 0; i < 16; ++i) {
        n.val[i] = static_cast<SQLCHAR>(magnitude & 0xff);
        magnitude >>= 8;
    }
    return n;
}

// Also checks that the text fitted and that the reported length matches it. full starts at -1 so
// that a length never written is noticed. The other tests use this for their messages, so those
// checks run there as well.
std::string text_of(const SQL_NUMERIC_STRUCT &n)
{
    char out[256];
    SQLLEN full = -1;
    EXPECT_EQ(numeric_to_string(&n, out, sizeof out, &full), 0);
    EXPECT_EQ(full, static_cast<SQLLEN>(std::strlen(out)));
    return out;
}

TEST(NumericText, SignPointAndZeros)
{
    struct row {
        u128 magnitude;
        int scale;
        bool negative;
        const char *text;
    } rows[] = {
        {0, 0, false, "0"},
        {0, 0, true, "0"},  // no "-" for zero
        {0, 2, true, "0.00"},
        {5, 2, true, "-0.05"},
        {500, 2, false, "5.00"},
        {12345, 2, false, "123.45"},
        {12, -2, false, "1200"},
        {12, -2, true, "-1200"},
        {0, -2, false, "0"},
        {1, 5, false, "0.00001"},
        {TWO_127_MINUS_1, 0, false, "170141183460469231731687303715884105727"},
        {TWO_127_MINUS_1, 0, true, "-170141183460469231731687303715884105727"},
        {ALL_ONES, 38, false, "3.40282366920938463463374607431768211455"},
        {ALL_ONES, 39, true, "-0.340282366920938463463374607431768211455"},
    };
    for (const row &r : rows)
        EXPECT_EQ(text_of(numeric(r.magnitude, r.scale, r.negative)), r.text) << r.text;

    // The widest texts: the largest scale and the most appended zeros.
    EXPECT_EQ(text_of(numeric(ALL_ONES, 127)).size(), 2u + 127u);
    // One sign, the 39 digits of 2^128 - 1 and 128 zeros make 168 characters, well within the
    // buffer of text_of.
    EXPECT_EQ(text_of(numeric(ALL_ONES, -128, true)).size(), 1u + 39u + 128u);
}

TEST(NumericText, CutLikeTheCopy)
{
    const SQL_NUMERIC_STRUCT n = numeric(5, 2, true);
    char out[8];
    // The fill makes a byte that was never written recognisable.
    std::memset(out, 'x', sizeof out);
    SQLLEN full = 0;
    // "-0.05" needs six bytes with its terminator. Four bytes leave room for three characters, the
    // result 1 reports the cut, and full still tells 5.
    EXPECT_EQ(numeric_to_string(&n, out, 4, &full), 1);
    EXPECT_STREQ(out, "-0.");
    EXPECT_EQ(full, 5);
    std::memset(out, 'x', sizeof out);
    // With size 0 not even a terminator is written, yet the length is reported.
    EXPECT_EQ(numeric_to_string(&n, out, 0, &full), 1);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(full, 5);
    // An exact fit is not a cut, and the length pointer may be null.
    EXPECT_EQ(numeric_to_string(&n, out, 6, nullptr), 0);
    EXPECT_STREQ(out, "-0.05");
    EXPECT_EQ(numeric_to_string(nullptr, out, 6, &full), -1);
}

// The range is judged after the fraction is dropped: -(2^63 * 10 + 5) at scale 1 is INT64_MIN and
// a half, which still fits and reports only QMX_FRACTION. The ranges are asymmetric, so 2147483648
// fits 32 bits when negative but not when positive. 1 at scale -39 is 10^39, beyond even 128 bits.
TEST(NumericToIntegers, TruncateTowardZeroAndReport)
{
    struct row {
        u128 magnitude;
        int scale;
        bool negative;
        int flags32;
        SQLINTEGER v32;
        int flags64;
        SQLBIGINT v64;
    } rows[] = {
        {375, 2, false, QMX_FRACTION, 3, QMX_FRACTION, 3},
        {375, 2, true, QMX_FRACTION, -3, QMX_FRACTION, -3},
        {300, 2, true, QMX_OK, -3, QMX_OK, -3},
        {5, 2, true, QMX_FRACTION, 0, QMX_FRACTION, 0},
        {5, -2, false, QMX_OK, 500, QMX_OK, 500},
        {0, 0, false, QMX_OK, 0, QMX_OK, 0},
        {2147483648u, 0, true, QMX_OK, INT_MIN, QMX_OK, -2147483648LL},
        {2147483648u, 0, false, QMX_OVERFLOW, 0, QMX_OK, 2147483648LL},
        {static_cast<u128>(1) << 63, 0, true, QMX_OVERFLOW, 0, QMX_OK, INT64_MIN},
        {static_cast<u128>(1) << 63, 0, false, QMX_OVERFLOW, 0, QMX_OVERFLOW, 0},
        {(static_cast<u128>(1) << 63) * 10 + 5, 1, true, QMX_OVERFLOW, 0, QMX_FRACTION, INT64_MIN},
        {1, -39, false, QMX_OVERFLOW, 0, QMX_OVERFLOW, 0},
        {ALL_ONES, 40, false, QMX_FRACTION, 0, QMX_FRACTION, 0},
        {TWO_127_MINUS_1, 0, false, QMX_OVERFLOW, 0, QMX_OVERFLOW, 0},
    };
    for (const row &r : rows) {
        const SQL_NUMERIC_STRUCT n = numeric(r.magnitude, r.scale, r.negative);
        SQLINTEGER v32 = 0;
        SQLBIGINT v64 = 0;
        EXPECT_EQ(numeric_to_int(&n, &v32), r.flags32) << text_of(n);
        EXPECT_EQ(v32, r.v32) << text_of(n);
        EXPECT_EQ(numeric_to_bigint(&n, &v64), r.flags64) << text_of(n);
        EXPECT_EQ(v64, r.v64) << text_of(n);
    }
}

// 2^53 + 1 lies midway between two doubles, so its row fixes how ties are broken. The rows with
// scales -128 and 127 cover the ends of the scale range.
TEST(NumericToDouble, NearestDouble)
{
    struct row {
        u128 magnitude;
        int scale;
        bool negative;
        double value;
    } rows[] = {
        {0, 0, true, 0.0},
        {5, 2, true, -0.05},
        {1, 1, false, 0.1},
        {TWO_127_MINUS_1, 0, false, 1.7014118346046923e38},
        {ALL_ONES, -128, false, 3.402823669209385e166},
        {1, 127, false, 1e-127},
        {9007199254740993u, 0, false, 9007199254740992.0},  // 2^53 + 1 rounds to even
    };
    for (const row &r : rows) {
        const SQL_NUMERIC_STRUCT n = numeric(r.magnitude, r.scale, r.negative);
        // Starts at a value no row expects, so an output left unwritten fails even for the zero
        // row.
        double v = -1;
        EXPECT_EQ(numeric_to_double(&n, &v), QMX_OK);
        // Compares exactly, without a tolerance: the nearest double is required.
        EXPECT_EQ(v, r.value) << text_of(n);
        // -0.0 == 0.0 is true, so the comparison above cannot see the sign of a zero. The first
        // row, a zero marked negative, is the one this matters for.
        EXPECT_FALSE(std::signbit(v) && v == 0) << "a negative zero";
    }
}

TEST(ToNumeric, MagnitudeTimesTenToTheScale)
{
    // Being generic, it lets the int, bigint and double conversions share one table. The flags are
    // stored first because the call has to fill out before out is copied into the pair.
    auto conv = [](auto fn, auto value, int scale) {
        SQL_NUMERIC_STRUCT out{};
        const int flags = fn(value, &out, 38, static_cast<SQLSMALLINT>(scale));
        return std::pair{flags, out};
    };
    // The conversions run while this table is built; the loop below only compares. Halves round
    // away from zero: 12350 at scale -2 is 123.5 hundreds, giving 12400, while -49 gives 0 without
    // a minus sign. Doubles are converted from their shortest decimal digits, so
    // 1.7014118346046923e38 is padded with zeros rather than spelled out to its exact binary
    // value.
    struct {
        std::pair<int, SQL_NUMERIC_STRUCT> result;
        int flags;
        const char *text;
    } rows[] = {
        {conv(int_to_numeric, INT_MIN, 0), QMX_OK, "-2147483648"},
        {conv(int_to_numeric, INT_MAX, 2), QMX_OK, "2147483647.00"},
        {conv(int_to_numeric, 0, 3), QMX_OK, "0.000"},
        {conv(int_to_numeric, 12345, -2), QMX_FRACTION, "12300"},
        {conv(int_to_numeric, 12350, -2), QMX_FRACTION, "12400"},
        {conv(int_to_numeric, -12350, -2), QMX_FRACTION, "-12400"},
        {conv(int_to_numeric, -49, -2), QMX_FRACTION, "0"},
        {conv(bigint_to_numeric, INT64_MIN, 0), QMX_OK, "-9223372036854775808"},
        {conv(bigint_to_numeric, INT64_MAX, 19), QMX_OK, "9223372036854775807." "0000000000000000000"},
        {conv(double_to_numeric, -0.05, 2), QMX_OK, "-0.05"},
        {conv(double_to_numeric, 0.1, 1), QMX_OK, "0.1"},
        {conv(double_to_numeric, 0.15, 1), QMX_FRACTION, "0.2"},  // its shortest form, rounded away from zero
        {conv(double_to_numeric, -2.5, 0), QMX_FRACTION, "-3"},
        {conv(double_to_numeric, -0.004, 2), QMX_FRACTION, "0.00"},
        {conv(double_to_numeric, 1234.5678, -2), QMX_FRACTION, "1200"},
        {conv(double_to_numeric, 1e38, 0), QMX_OK, "100000000000000000000000000000000000000"},
        {conv(double_to_numeric, 1.7014118346046923e38, 0), QMX_OK, "170141183460469230000000000000000000000"},
        {conv(double_to_numeric, 1e-300, 2), QMX_FRACTION, "0.00"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.result.first, r.flags) << r.text;
        EXPECT_EQ(text_of(r.result.second), r.text);
        EXPECT_EQ(r.result.second.precision, 38);
    }

    SQL_NUMERIC_STRUCT out{};
    // The precision is only recorded in these calls; the value 7 converts the same way with 0 as
    // with 5.
    EXPECT_EQ(int_to_numeric(7, &out, 0, 0), QMX_OK);
    EXPECT_EQ(out.precision, 38) << "a precision outside 1..38 is recorded as 38";
    EXPECT_EQ(int_to_numeric(7, &out, 5, 0), QMX_OK);
    EXPECT_EQ(out.precision, 5);

    // Overflow leaves the output alone.
    const double overflowing[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 3.5e38, 1e300};
    for (double v : overflowing) {
        // A recognisable byte pattern shows whether a refused conversion wrote to the output.
        // 3.5e38 is just above 2^128, about 3.4e38, and NaN is reported as overflow too.
        std::memset(&out, 0x5a, sizeof out);
        EXPECT_EQ(double_to_numeric(v, &out, 38, 0), QMX_OVERFLOW) << v;
        EXPECT_EQ(out.val[0], 0x5a);
    }
    // 2147483647 * 10^30 is about 2.1e39, more than 128 bits can hold.
    EXPECT_EQ(int_to_numeric(INT_MAX, &out, 38, 30), QMX_OVERFLOW);
    EXPECT_EQ(bigint_to_numeric(1, &out, 38, 128), QMX_OVERFLOW) << "a scale beyond the structure's";
    // 10^38 still fits below 2^128, so 1 can be stored with 38 decimals.
    EXPECT_EQ(bigint_to_numeric(1, &out, 38, 38), QMX_OK);
    EXPECT_EQ(text_of(out), "1.00000000000000000000000000000000000000");
}

TEST(ToNumeric, DoublesReadBack)
{
    const double values[] = {1.23456789, -1e-7, 3.75, 123456789.125, -0.5, 0.1 + 0.2};  // the last has 17 digits
    for (double v : values) {
        SQL_NUMERIC_STRUCT n{};
        // Only overflow is ruled out here; whether QMX_FRACTION is reported is left open, since
        // the exact comparison below decides if a digit that mattered was lost.
        ASSERT_EQ(double_to_numeric(v, &n, 38, 20) & QMX_OVERFLOW, 0) << v;
        double back = 0;
        numeric_to_double(&n, &back);
        EXPECT_EQ(back, v) << text_of(n);
    }
}

// For year and month types a is years and b months; otherwise a to d are days, hours, minutes and
// seconds. A single field still goes in its own position, so 25 hours is interval(SQL_IS_HOUR,
// true, 0, 25). The fraction counts billionths of a second.
SQL_INTERVAL_STRUCT interval(SQLINTERVAL type, bool negative, SQLUINTEGER a, SQLUINTEGER b = 0, SQLUINTEGER c = 0,
                             SQLUINTEGER d = 0, SQLUINTEGER fraction = 0)
{
    SQL_INTERVAL_STRUCT i{};
    i.interval_type = type;
    i.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    if (type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH) {
        i.intval.year_month.year = a;
        i.intval.year_month.month = b;
    } else {
        i.intval.day_second = {a, b, c, d, fraction};
    }
    return i;
}

// The leading field is printed unpadded and may exceed its usual range, as in 25 hours or 61
// seconds. Minutes and seconds after it get two digits, but hours after days and months after
// years do not. A fraction loses its trailing zeros, so 120000000 prints as .12, and a zero
// fraction prints no point.
TEST(IntervalText, EveryForm)
{
    struct row {
        SQL_INTERVAL_STRUCT value;
        const char *text;
    } rows[] = {
        {interval(SQL_IS_YEAR, false, 5), "5"},
        {interval(SQL_IS_MONTH, true, 0, 14), "-14"},
        {interval(SQL_IS_DAY, false, 0, 0, 0, 0), "0"},
        {interval(SQL_IS_DAY, false, 4294967295u), "4294967295"},
        {interval(SQL_IS_HOUR, true, 0, 25), "-25"},
        {interval(SQL_IS_MINUTE, false, 0, 0, 90), "90"},
        {interval(SQL_IS_SECOND, false, 0, 0, 0, 61, 500000000), "61.5"},
        {interval(SQL_IS_SECOND, true, 0, 0, 0, 0, 1), "-0.000000001"},
        {interval(SQL_IS_YEAR_TO_MONTH, true, 1, 2), "-1-2"},
        {interval(SQL_IS_DAY_TO_HOUR, false, 1, 1), "1 1"},
        {interval(SQL_IS_DAY_TO_MINUTE, false, 1, 1, 1), "1 1:01"},
        {interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1), "1 1:01:01"},
        {interval(SQL_IS_DAY_TO_SECOND, true, 1, 1, 1, 1, 120000000), "-1 1:01:01.12"},
        {interval(SQL_IS_HOUR_TO_MINUTE, false, 0, 25, 5), "25:05"},
        {interval(SQL_IS_HOUR_TO_SECOND, false, 0, 1, 2, 3, 999999999), "1:02:03.999999999"},
        {interval(SQL_IS_MINUTE_TO_SECOND, true, 0, 0, 2, 3), "-2:03"},
    };
    for (const row &r : rows) {
        char out[64];
        EXPECT_EQ(interval_as_text(&r.value, out, sizeof out), static_cast<int>(std::strlen(r.text)));
        EXPECT_STREQ(out, r.text);
    }

    // Bounded by the buffer's size; the full length is still told.
    const SQL_INTERVAL_STRUCT s = interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1);
    char out[8];
    std::memset(out, 'x', sizeof out);
    // "1 1:01:01" has 9 characters; a size of 4 keeps three of them and the terminator.
    EXPECT_EQ(interval_as_text(&s, out, 4), 9);
    EXPECT_STREQ(out, "1 1");
    // A null buffer of size 0 serves to ask for the length alone.
    EXPECT_EQ(interval_as_text(&s, nullptr, 0), 9);

    // Not an interval: nothing written.
    std::memset(out, 'x', sizeof out);
    // The interval codes run from 1 to 13, so these are the nearest values outside them.
    for (SQLINTERVAL bad : {static_cast<SQLINTERVAL>(0), static_cast<SQLINTERVAL>(14)}) {
        SQL_INTERVAL_STRUCT b = s;
        b.interval_type = bad;
        EXPECT_EQ(interval_as_text(&b, out, sizeof out), -1);
    }
    // A billion billionths would be a whole second, so 999999999 is the largest fraction accepted.
    SQL_INTERVAL_STRUCT b = interval(SQL_IS_SECOND, false, 0, 0, 0, 1, 1000000000);
    EXPECT_EQ(interval_as_text(&b, out, sizeof out), -1);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(interval_as_text(nullptr, out, sizeof out), -1);
}

// Year and month types count months, the others seconds: 1 day 1:01:01 is 86400 + 3600 + 60 + 1 =
// 90061. The sign goes to the count only; the fraction stays positive, as the last row shows. The
// rows with 4294967295 need the multiplication done in 64 bits.
TEST(IntervalCount, MonthsOrSeconds)
{
    struct row {
        SQL_INTERVAL_STRUCT value;
        SQLBIGINT count;
        SQLUINTEGER fraction;
    } rows[] = {
        {interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1), 90061, 0},
        {interval(SQL_IS_SECOND, false, 0, 0, 0, 90061, 250), 90061, 250},
        {interval(SQL_IS_YEAR_TO_MONTH, true, 1, 2), -14, 0},
        {interval(SQL_IS_MONTH, true, 0, 14), -14, 0},
        {interval(SQL_IS_YEAR, false, 4294967295u), 4294967295LL * 12, 0},
        {interval(SQL_IS_DAY, false, 24855), 24855LL * 86400, 0},  // past 2^31 seconds
        {interval(SQL_IS_DAY, true, 4294967295u), -4294967295LL * 86400, 0},
        {interval(SQL_IS_HOUR_TO_SECOND, true, 0, 4294967295u, 59, 59, 5), -(4294967295LL * 3600 + 3599), 5},
    };
    for (const row &r : rows) {
        // A starting value no row expects proves that a zero fraction is actually written.
        SQLUINTEGER fraction = 77;
        EXPECT_EQ(get_base_value(&r.value, &fraction), r.count);
        EXPECT_EQ(fraction, r.fraction);
        EXPECT_EQ(get_base_value(&r.value, nullptr), r.count);
    }
    SQL_INTERVAL_STRUCT bad = interval(SQL_IS_DAY, false, 3);
    bad.interval_type = static_cast<SQLINTERVAL>(99);
    SQLUINTEGER fraction = 77;
    // An unknown type gives 0 and a zero fraction, the same as an empty interval, so the result
    // alone does not reveal the failure.
    EXPECT_EQ(get_base_value(&bad, &fraction), 0);
    EXPECT_EQ(fraction, 0u);
}

TEST(Today, OneReadingForTheWholeDate)
{
    // The three calls are bracketed by two clock readings. If both fall on the same local day, the
    // calls in between saw that day too; otherwise the attempt is repeated.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const int y = current_year(), m = current_month(), d = current_day();
        const std::time_t after = std::time(nullptr);
        std::tm a{}, b{};
        localtime_r(&before, &a);
        localtime_r(&after, &b);
        // The readings are moments apart, so comparing the day of the month is enough to notice a
        // change of date.
        if (a.tm_mday != b.tm_mday)
            continue;  // the clock passed midnight while we looked
        EXPECT_EQ(y, a.tm_year + 1900);
        EXPECT_EQ(m, a.tm_mon + 1);
        EXPECT_EQ(d, a.tm_mday);
        return;
    }
    FAIL() << "midnight three times";
}

// size counts the terminator, so "hello" needs 6. The result is 1 when text was lost, including
// when there is no target. An empty text with size 0 loses nothing and gives 0, although no
// terminator is written. A null text is treated as empty.
TEST(CopyStrBufferl, CutsAndTellsTheFullLength)
{
    struct row {
        const char *text;
        SQLLEN size;
        bool null_target;
        int result;
        const char *copied;  // null: the target untouched
    } rows[] = {
        {"hello", 6, false, 0, "hello"},
        {"hello", 5, false, 1, "hell"},
        {"hello", 1, false, 1, ""},
        {"hello", 0, false, 1, nullptr},
        {"hello", -5, false, 1, nullptr},
        {"hello", 6, true, 1, nullptr},
        {"", 0, false, 0, nullptr},
        {"", 1, false, 0, ""},
        {nullptr, 4, false, 0, ""},
    };
    for (const row &r : rows) {
        char out[8];
        std::memset(out, 'x', sizeof out);
        SQLLEN full = -9;
        EXPECT_EQ(copy_str_bufferl(r.null_target ? nullptr : out, r.size, &full, r.text), r.result);
        // The full length is told whatever was copied, even with a null target or a negative size.
        EXPECT_EQ(full, r.text ? static_cast<SQLLEN>(std::strlen(r.text)) : 0);
        if (r.copied)
            EXPECT_STREQ(out, r.copied);
        else
            EXPECT_EQ(out[0], 'x');
    }
    // Three characters and the terminator fill the buffer exactly, and the length pointer may be
    // null.
    char out[4];
    EXPECT_EQ(copy_str_bufferl(out, sizeof out, nullptr, "abc"), 0);
}

}  // namespace
