// Wire arrays of structured values: layout, round trips, refusals.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wire_arrays.h"

namespace {

// Frees what a pack routine allocated.
struct Arrays {
    // A null slot asks a pack routine to allocate the array; a slot that is already set is taken
    // as the caller's own array. Memory the test owns must therefore not be put here, because the
    // destructor frees every slot.
    void *a[3] = {nullptr, nullptr, nullptr};
    // No valid length is -1, so a size that a routine did not write stays visible.
    std::int32_t size[3] = {-1, -1, -1};
    ~Arrays()
    {
        for (void *p : a)
            std::free(p);
    }
};

// Each test gets a fresh fixture and so its own statement with an empty diagnostic list. TearDown
// also runs after a failed ASSERT, so the statement is released either way.
struct WireTest : ::testing::Test {
    stmt_record *st = allocate_statement(nullptr);
    void TearDown() override { free_statement(st); }

    // Expects exactly one record, so a test that provokes several errors has to clear the list
    // between them. A failing ASSERT in here leaves this helper but not the test that called it.
    void expect_one_error(const char *sqlstate, long native, const std::string &text)
    {
        ASSERT_EQ(st->diag.record_count, 1);
        // Record numbers start at 1.
        const diag_record *r = diag_get_record(&st->diag, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->sqlstate, sqlstate);
        EXPECT_EQ(r->native, native);
        EXPECT_STREQ(r->class_origin, "ISO 9075");
        EXPECT_STREQ(r->subclass_origin, "ISO 9075");
        EXPECT_STREQ(r->server_name, "");
        EXPECT_EQ(std::string(r->message), "[Quillmar ODBC (Common)]" + text);
        EXPECT_EQ(st->diag.return_code, SQL_ERROR);
    }
};

// Lays `n` structures out `stride` bytes apart (0: densely), gaps filled with
// a pattern so that a routine reading the gaps shows in the result.
template <class S> std::vector<unsigned char> rows_of(const std::vector<S> &v, std::size_t stride)
{
    if (!stride)
        stride = sizeof(S);
    // The extra structure's worth of filler at the end lets a read slightly past the last row hit
    // the pattern instead of leaving the buffer. Four 6-byte dates at stride 40 take 4 * 40 + 6 =
    // 166 bytes.
    std::vector<unsigned char> buf(stride * v.size() + sizeof(S), 0xCD);
    // Rows are copied bytewise because an odd stride puts them at addresses that are not aligned
    // for S. A nonzero stride below sizeof(S) would make neighbouring rows overwrite each other.
    for (std::size_t i = 0; i < v.size(); ++i)
        std::memcpy(&buf[i * stride], &v[i], sizeof(S));
    return buf;
}

template <class T> T at(const void *p, std::size_t i)
{
    // The index counts elements of T, not bytes or structures: at<std::uint16_t>(p, 3) reads bytes
    // 6 and 7. Copying avoids any demand on the alignment of p.
    T v;
    std::memcpy(&v, static_cast<const char *>(p) + i * sizeof(T), sizeof v);
    return v;
}

// What the RPC runtime does to a 16- or 32-bit integer array for a peer of
// the other byte order.
void swap_elements(void *p, std::int32_t bytes, int width)
{
    auto *b = static_cast<unsigned char *>(p);
    // Width 2 exchanges one pair per element, width 4 exchanges bytes 0 with 3 and 1 with 2.
    // Running it twice restores the input, which the byte-order test relies on before it unpacks.
    for (std::int32_t i = 0; i + width <= bytes; i += width)
        for (int k = 0; k < width / 2; ++k)
            std::swap(b[i + k], b[i + width - 1 - k]);
}

// The element as a big-endian peer reads it after the swap.
long be_at(const void *p, std::size_t i, int width)
{
    const auto *b = static_cast<const unsigned char *>(p) + i * width;
    // The value is built unsigned, so a negative 16-bit field comes out as a positive number:
    // bytes FF FF give 65535. The caller casts to std::int16_t where the field is signed.
    unsigned long v = 0;
    for (int k = 0; k < width; ++k)
        v = (v << 8) | b[k];
    return static_cast<long>(v);
}

std::vector<SQL_DATE_STRUCT> some_dates()
{
    // Month 65535 and day 0 are no calendar values. They are here because the wire routines must
    // carry the full range of each field unchanged, including a negative year.
    return {{2024, 2, 29}, {-1, 12, 31}, {1, 1, 1}, {32767, 65535, 0}};
}
std::vector<SQL_TIME_STRUCT> some_times()
{
    return {{23, 59, 58}, {0, 0, 0}, {12, 1, 65535}};
}
std::vector<SQL_TIMESTAMP_STRUCT> some_timestamps()
{
    return {{1999, 12, 31, 23, 59, 59, 999999999}, {2000, 1, 2, 3, 4, 5, 6}, {-5, 7, 8, 9, 10, 11, 0xFFFFFFFF}};
}
std::vector<SQL_NUMERIC_STRUCT> some_numerics()
{
    // Within each value all sixteen val bytes differ, so a shifted or reordered byte shows up. The
    // cast matters for the last one of a: 15 * 17 + 1 = 256 becomes 0.
    SQL_NUMERIC_STRUCT a{38, 4, 1, {}}, b{5, -2, 0, {}};
    for (int i = 0; i < 16; ++i)
        a.val[i] = static_cast<SQLCHAR>(i * 17 + 1), b.val[i] = static_cast<SQLCHAR>(255 - i);
    return {a, b};
}
std::vector<SQLGUID> some_guids()
{
    // The two Data4 blocks share no byte, so repeating the first block for the second element
    // cannot go unnoticed.
    return {{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}},
            {0xFFFFFFFF, 0x0001, 0x8000, {0xf8, 0xf7, 0xf6, 0xf5, 0xf4, 0xf3, 0xf2, 0xf1}}};
}
SQL_INTERVAL_STRUCT year_month(SQLINTERVAL t, SQLSMALLINT sign, SQLUINTEGER y, SQLUINTEGER m)
{
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = t;
    v.interval_sign = sign;
    v.intval.year_month.year = y;
    v.intval.year_month.month = m;
    return v;
}
SQL_INTERVAL_STRUCT day_second(SQLINTERVAL t, SQLSMALLINT sign, SQLUINTEGER d, SQLUINTEGER h, SQLUINTEGER mi,
                               SQLUINTEGER s, SQLUINTEGER f)
{
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = t;
    v.interval_sign = sign;
    v.intval.day_second = {d, h, mi, s, f};
    return v;
}
std::vector<SQL_INTERVAL_STRUCT> some_intervals()
{
    // The two kinds alternate on purpose. A year-month value takes two slots in the values array
    // and a day-second value five, so each element's position depends on the types before it: they
    // start at 0, 2, 7, 9, 14 and 16.
    return {year_month(SQL_IS_YEAR, 0, 5, 0),
            day_second(SQL_IS_DAY_TO_SECOND, 1, 3, 4, 5, 6, 7),
            year_month(SQL_IS_YEAR_TO_MONTH, 1, 0xFFFFFFFF, 11),
            day_second(SQL_IS_MINUTE, 0, 0, 0, 59, 0, 0),
            year_month(SQL_IS_MONTH, 0, 0, 7),
            day_second(SQL_IS_SECOND, 0, 0, 0, 0, 12, 500)};
}

bool same_bytes(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// Intervals hold padding after the sign, so they compare field by field.
bool same_intervals(const SQL_INTERVAL_STRUCT *a, const SQL_INTERVAL_STRUCT *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i].interval_type != b[i].interval_type || a[i].interval_sign != b[i].interval_sign)
            return false;
        // Compares the whole 20-byte union, though a year-month value uses 8 bytes of it. The
        // unused bytes must match too, which is why the builders and the output vectors start out
        // zeroed.
        if (std::memcmp(&a[i].intval, &b[i].intval, sizeof a[i].intval) != 0)
            return false;
    }
    return true;
}

// The round-trip tests pass the same stride to rows_of and to the pack routine, so both have to
// read 0 as the natural size. The 28 is SQL_INTERVAL_STRUCT, the largest structure used: 4 bytes
// type, 2 sign, 2 padding, 20 union.
constexpr std::size_t strides[] = {0, 29, 40, 101};  // 0: natural; odd strides are unaligned; all >= 28

TEST_F(WireTest, DatesRoundTripAtEveryStride)
{
    const auto dates = some_dates();
    const std::int32_t n = static_cast<std::int32_t>(dates.size());
    for (std::size_t stride : strides) {
        const auto src = rows_of(dates, stride);
        // Declared inside the loop so that each stride starts with null slots and its arrays are
        // freed before the next one.
        Arrays w;
        ASSERT_EQ(pack_dates(st, src.data(), n, &w.a[0], &w.size[0], &w.a[1], &w.size[1], stride), 0);
        EXPECT_EQ(w.size[0], 2 * n);
        EXPECT_EQ(w.size[1], 4 * n);
        // Years have an array of their own, while month and day share the second one in turn. For
        // i = 1 the year is element 1 (-1), the month element 2 (12) and the day element 3 (31).
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(at<std::int16_t>(w.a[0], i), dates[i].year);
            EXPECT_EQ(at<std::uint16_t>(w.a[1], 2 * i), dates[i].month);
            EXPECT_EQ(at<std::uint16_t>(w.a[1], 2 * i + 1), dates[i].day);
        }
        std::vector<SQL_DATE_STRUCT> out(n);
        ASSERT_EQ(unpack_dates(st, out.data(), n, w.a[0], w.size[0], w.a[1], w.size[1]), 0);
        // A bytewise comparison is valid here because the three 16-bit fields leave no padding.
        EXPECT_TRUE(same_bytes(out.data(), dates.data(), n * sizeof(SQL_DATE_STRUCT))) << "stride " << stride;
    }
    // Successful calls must not leave a record behind, at any of the strides.
    EXPECT_EQ(st->diag.record_count, 0);
}

TEST_F(WireTest, PackDatesTakesElementsAtTheStride)
{
    const auto dates = some_dates();
    // A stride of 24 is four whole dates, so the rows are aligned and a routine that ignored the
    // stride would still read cleanly. It would then take filler bytes as the second year, and the
    // comparison below would fail.
    auto src = rows_of(std::vector<SQL_DATE_STRUCT>(dates.begin(), dates.begin() + 3), 24);
    Arrays w;
    ASSERT_EQ(pack_dates(st, src.data(), 3, &w.a[0], &w.size[0], &w.a[1], &w.size[1], 24), 0);
    EXPECT_EQ(w.size[0], 6);
    EXPECT_EQ(w.size[1], 12);
    for (int i = 0; i < 3; ++i) {
        SQL_DATE_STRUCT d;
        std::memcpy(&d, &src[24 * i], sizeof d);
        EXPECT_EQ(at<std::int16_t>(w.a[0], i), d.year);
    }
}

TEST_F(WireTest, TimesRoundTripAtEveryStride)
{
    const auto times = some_times();
    const std::int32_t n = static_cast<std::int32_t>(times.size());
    for (std::size_t stride : strides) {
        const auto src = rows_of(times, stride);
        Arrays w;
        ASSERT_EQ(pack_times(st, src.data(), n, &w.a[0], &w.size[0], stride), 0);
        EXPECT_EQ(w.size[0], 6 * n);
        // Three 16-bit values per time: element 1 begins at index 3 with its hour, and index 8 is
        // the second of element 2.
        EXPECT_EQ(at<std::uint16_t>(w.a[0], 3), times[1].hour);
        EXPECT_EQ(at<std::uint16_t>(w.a[0], 8), times[2].second);
        std::vector<SQL_TIME_STRUCT> out(n);
        ASSERT_EQ(unpack_times(st, out.data(), n, w.a[0], w.size[0]), 0);
        EXPECT_TRUE(same_bytes(out.data(), times.data(), n * sizeof(SQL_TIME_STRUCT))) << "stride " << stride;
    }
}

TEST_F(WireTest, NumericsTravelAsTheirNineteenBytes)
{
    const auto nums = some_numerics();
    const std::int32_t n = static_cast<std::int32_t>(nums.size());
    for (std::size_t stride : strides) {
        const auto src = rows_of(nums, stride);
        Arrays w;
        ASSERT_EQ(pack_numerics(st, src.data(), n, &w.a[0], &w.size[0], stride), 0);
        // Precision, scale, sign and the 16 value bytes are all single bytes. The structure has no
        // padding and goes out as it is, with nothing that depends on byte order.
        EXPECT_EQ(w.size[0], 19 * n);
        EXPECT_TRUE(same_bytes(w.a[0], nums.data(), 19 * n));
        std::vector<SQL_NUMERIC_STRUCT> out(n);
        ASSERT_EQ(unpack_numerics(st, out.data(), n, w.a[0], w.size[0]), 0);
        EXPECT_TRUE(same_bytes(out.data(), nums.data(), 19 * n)) << "stride " << stride;
    }
}

TEST_F(WireTest, TimestampsRoundTripAtEveryStride)
{
    const auto ts = some_timestamps();
    const std::int32_t n = static_cast<std::int32_t>(ts.size());
    for (std::size_t stride : strides) {
        const auto src = rows_of(ts, stride);
        Arrays w;
        ASSERT_EQ(
            pack_timestamps(st, src.data(), n, &w.a[0], &w.size[0], &w.a[1], &w.size[1], &w.a[2], &w.size[2], stride),
            0);
        // Month, day, hour, minute and second share the first array at 5 * 2 bytes per element.
        // The signed years and the 32-bit fractions each have their own, so that every array has
        // one element width.
        EXPECT_EQ(w.size[0], 10 * n);
        EXPECT_EQ(w.size[1], 2 * n);
        EXPECT_EQ(w.size[2], 4 * n);
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(at<std::uint16_t>(w.a[0], 5 * i), ts[i].month);
            EXPECT_EQ(at<std::uint16_t>(w.a[0], 5 * i + 4), ts[i].second);
            EXPECT_EQ(at<std::int16_t>(w.a[1], i), ts[i].year);
            EXPECT_EQ(at<std::uint32_t>(w.a[2], i), ts[i].fraction);
        }
        std::vector<SQL_TIMESTAMP_STRUCT> out(n);
        // The argument order differs from packing: unpack_timestamps takes the years first, then
        // the parts, while pack_timestamps returns the parts first. Hence a[1] comes before a[0].
        ASSERT_EQ(unpack_timestamps(st, out.data(), n, w.a[1], w.size[1], w.a[0], w.size[0], w.a[2], w.size[2]), 0);
        EXPECT_TRUE(same_bytes(out.data(), ts.data(), n * sizeof(SQL_TIMESTAMP_STRUCT))) << "stride " << stride;
    }
}

TEST_F(WireTest, TimestampsReportAllSizesForCallerArrays)
{
    const auto ts = some_timestamps();
    // Sized exactly for three timestamps: 3 * 10, 3 * 2 and 3 * 4 bytes.
    std::vector<unsigned char> parts(30), years(6), fractions(12);
    void *p = parts.data(), *y = years.data(), *f = fractions.data();
    std::int32_t sp = -1, sy = -1, sf = -1;
    ASSERT_EQ(pack_timestamps(st, ts.data(), 3, &p, &sp, &y, &sy, &f, &sf, 0), 0);
    // The caller's buffer is used in place and not replaced by an allocated one. The vectors keep
    // ownership, so nothing is freed here.
    EXPECT_EQ(p, parts.data());
    EXPECT_EQ(sp, 30);
    EXPECT_EQ(sy, 6);
    EXPECT_EQ(sf, 12);
}

TEST_F(WireTest, SizesOfCallerArraysAreLeftAloneForDates)
{
    const auto dates = some_dates();
    std::vector<unsigned char> years(8);
    // One slot of each kind in a single call: the years go to the caller's array, the month-day
    // pairs to one that the routine allocates.
    void *y = years.data(), *md = nullptr;
    std::int32_t sy = -1, smd = -1;
    ASSERT_EQ(pack_dates(st, dates.data(), 4, &y, &sy, &md, &smd, 0), 0);
    // pack_dates reports a size just for the array it allocated, unlike pack_timestamps. A caller
    // that supplies the years array has to work out its length itself, 2 bytes per date.
    EXPECT_EQ(sy, -1);
    EXPECT_EQ(smd, 16);
    EXPECT_EQ(at<std::int16_t>(years.data(), 0), 2024);
    // This array came from the routine and is the test's to free; the years belong to the vector.
    std::free(md);
}

TEST_F(WireTest, GuidsRoundTripEachWithItsOwnData4)
{
    const auto guids = some_guids();
    const std::int32_t n = static_cast<std::int32_t>(guids.size());
    for (std::size_t stride : strides) {
        const auto src = rows_of(guids, stride);
        Arrays w;
        ASSERT_EQ(pack_guids(st, src.data(), n, &w.a[0], &w.size[0], &w.a[1], &w.size[1], &w.a[2], &w.size[2], stride),
                  0);
        // Data1 fills the first array, Data2 and Data3 alternate in the second, and the 8-byte
        // Data4 blocks form the third.
        EXPECT_EQ(w.size[0], 4 * n);
        EXPECT_EQ(w.size[1], 4 * n);
        EXPECT_EQ(w.size[2], 8 * n);
        std::vector<SQLGUID> out(n);
        ASSERT_EQ(unpack_guids(st, out.data(), n, w.a[0], w.size[0], w.a[1], w.size[1], w.a[2], w.size[2]), 0);
        EXPECT_TRUE(same_bytes(out.data(), guids.data(), n * sizeof(SQLGUID))) << "stride " << stride;
        EXPECT_EQ(out[1].Data4[0], 0xf8);
        EXPECT_EQ(out[0].Data4[7], 8);
    }
}

TEST_F(WireTest, IntervalsPackYearThenDayToSecondWithoutGaps)
{
    const std::vector<SQL_INTERVAL_STRUCT> v = {year_month(SQL_IS_YEAR, 1, 2021, 3),
                                                day_second(SQL_IS_DAY_TO_SECOND, 0, 4, 5, 6, 7, 8)};
    Arrays w;
    ASSERT_EQ(pack_intervals(st, v.data(), 2, &w.a[0], &w.size[0], &w.a[1], &w.size[1], 0), 0);
    // The reported size is the worst case of 20 bytes per element, not the part in use: the two
    // values here fill 2 + 5 slots, 28 of the 40 bytes.
    EXPECT_EQ(w.size[0], 40);
    EXPECT_EQ(w.size[1], 8);
    // The day-second value starts at index 2, directly behind year and month. A fixed five slots
    // per element would put it at index 5.
    const std::uint32_t expect[] = {2021, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(at<std::uint32_t>(w.a[0], i), expect[i]) << i;
    EXPECT_EQ(at<std::uint32_t>(w.a[0], 7), 0u);  // the rest of the 20n bytes stays zero
    // Type and sign alternate: SQL_IS_YEAR is 1 with sign 1, then SQL_IS_DAY_TO_SECOND is 10 with
    // sign 0.
    EXPECT_EQ(at<std::int16_t>(w.a[1], 0), 1);
    EXPECT_EQ(at<std::int16_t>(w.a[1], 1), 1);
    EXPECT_EQ(at<std::int16_t>(w.a[1], 2), 10);
    EXPECT_EQ(at<std::int16_t>(w.a[1], 3), 0);
}

TEST_F(WireTest, IntervalsRoundTripAtEveryStride)
{
    const auto v = some_intervals();
    const std::int32_t n = static_cast<std::int32_t>(v.size());
    for (std::size_t stride : strides) {
        const auto src = rows_of(v, stride);
        Arrays w;
        ASSERT_EQ(pack_intervals(st, src.data(), n, &w.a[0], &w.size[0], &w.a[1], &w.size[1], stride), 0);
        EXPECT_EQ(w.size[0], 20 * n);
        std::vector<SQL_INTERVAL_STRUCT> out(n);
        // The type-sign array comes first here, although pack_intervals returns it second. The
        // types are what tells how many values belong to each element.
        ASSERT_EQ(unpack_intervals(st, out.data(), n, w.a[1], w.size[1], w.a[0], w.size[0]), 0);
        EXPECT_TRUE(same_intervals(out.data(), v.data(), n)) << "stride " << stride;
    }
}

TEST_F(WireTest, PackIntervalsRefusesBadTypesWithoutPosting)
{
    // The interval types run from 1 to 13, so these are the nearest values outside on both sides.
    for (SQLINTERVAL bad : {SQLINTERVAL(0), SQLINTERVAL(14)}) {
        // The bad type stands in the second element. A routine that noticed it after handling the
        // first one must still hand nothing back.
        const std::vector<SQL_INTERVAL_STRUCT> v = {year_month(SQL_IS_YEAR, 0, 1, 0), year_month(bad, 0, 1, 0)};
        void *values = nullptr, *ts = nullptr;
        std::int32_t sv = -1, sts = -1;
        // This refusal has its own return code instead of -1 and posts no record, so a caller that
        // wants a diagnostic has to post it.
        EXPECT_EQ(pack_intervals(st, v.data(), 2, &values, &sv, &ts, &sts, 0), WIRE_BAD_INTERVAL_TYPE);
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(ts, nullptr);
        EXPECT_EQ(sv, -1);
        EXPECT_EQ(st->diag.record_count, 0);
        EXPECT_EQ(st->diag.flags, 0u);
    }
}

// A peer of the other byte order: the runtime swaps every array by its
// element width; each element must then read as its field, and swapping back
// must rebuild the values exactly.
TEST_F(WireTest, ArraysSurviveAByteSwapElementByElement)
{
    {
        const auto d = some_dates();
        Arrays w;
        ASSERT_EQ(pack_dates(st, d.data(), 4, &w.a[0], &w.size[0], &w.a[1], &w.size[1], 0), 0);
        swap_elements(w.a[0], w.size[0], 2);
        swap_elements(w.a[1], w.size[1], 2);
        // Element 1 is the year -1. be_at returns 65535 for it, and the cast brings the sign back.
        EXPECT_EQ(static_cast<std::int16_t>(be_at(w.a[0], 1, 2)), -1);
        // Index 6 is the month of the fourth date, 2 * 3.
        EXPECT_EQ(be_at(w.a[1], 6, 2), 65535);
        swap_elements(w.a[0], w.size[0], 2);
        swap_elements(w.a[1], w.size[1], 2);
        std::vector<SQL_DATE_STRUCT> out(4);
        ASSERT_EQ(unpack_dates(st, out.data(), 4, w.a[0], w.size[0], w.a[1], w.size[1]), 0);
        EXPECT_TRUE(same_bytes(out.data(), d.data(), sizeof(SQL_DATE_STRUCT) * 4));
    }
    {
        const auto t = some_timestamps();
        Arrays w;
        ASSERT_EQ(pack_timestamps(st, t.data(), 3, &w.a[0], &w.size[0], &w.a[1], &w.size[1], &w.a[2], &w.size[2], 0),
                  0);
        // Element widths in slot order: parts, years, fractions. Swapping with the wrong width
        // would move bytes between neighbouring fields.
        const int widths[] = {2, 2, 4};
        for (int k = 0; k < 3; ++k)
            swap_elements(w.a[k], w.size[k], widths[k]);
        EXPECT_EQ(be_at(w.a[2], 0, 4), 999999999);
        EXPECT_EQ(be_at(w.a[0], 5 + 2, 2), 3);  // second element's hour
        for (int k = 0; k < 3; ++k)
            swap_elements(w.a[k], w.size[k], widths[k]);
        std::vector<SQL_TIMESTAMP_STRUCT> out(3);
        ASSERT_EQ(unpack_timestamps(st, out.data(), 3, w.a[1], w.size[1], w.a[0], w.size[0], w.a[2], w.size[2]), 0);
        EXPECT_TRUE(same_bytes(out.data(), t.data(), sizeof(SQL_TIMESTAMP_STRUCT) * 3));
    }
    {
        const auto v = some_intervals();
        const std::int32_t n = static_cast<std::int32_t>(v.size());
        Arrays w;
        ASSERT_EQ(pack_intervals(st, v.data(), n, &w.a[0], &w.size[0], &w.a[1], &w.size[1], 0), 0);
        swap_elements(w.a[0], w.size[0], 4);
        swap_elements(w.a[1], w.size[1], 2);
        // Index 2 is the type of the second element, since each element has a type and a sign.
        EXPECT_EQ(be_at(w.a[1], 2, 2), SQL_IS_DAY_TO_SECOND);
        EXPECT_EQ(be_at(w.a[0], 2, 4), 3);  // day of the second element follows year, month
        swap_elements(w.a[0], w.size[0], 4);
        swap_elements(w.a[1], w.size[1], 2);
        std::vector<SQL_INTERVAL_STRUCT> out(n);
        ASSERT_EQ(unpack_intervals(st, out.data(), n, w.a[1], w.size[1], w.a[0], w.size[0]), 0);
        EXPECT_TRUE(same_intervals(out.data(), v.data(), n));
    }
    {
        const auto g = some_guids();
        Arrays w;
        ASSERT_EQ(pack_guids(st, g.data(), 2, &w.a[0], &w.size[0], &w.a[1], &w.size[1], &w.a[2], &w.size[2], 0), 0);
        swap_elements(w.a[0], w.size[0], 4);
        swap_elements(w.a[1], w.size[1], 2);  // Data4 is a byte block: never swapped
        EXPECT_EQ(be_at(w.a[0], 0, 4), 0x12345678);
        // Index 1 is Data3 of the first GUID, which follows its Data2.
        EXPECT_EQ(be_at(w.a[1], 1, 2), 0xdef0);
        swap_elements(w.a[0], w.size[0], 4);
        swap_elements(w.a[1], w.size[1], 2);
        std::vector<SQLGUID> out(2);
        ASSERT_EQ(unpack_guids(st, out.data(), 2, w.a[0], w.size[0], w.a[1], w.size[1], w.a[2], w.size[2]), 0);
        EXPECT_TRUE(same_bytes(out.data(), g.data(), sizeof(SQLGUID) * 2));
    }
    {
        const auto t = some_times();
        Arrays w;
        ASSERT_EQ(pack_times(st, t.data(), 3, &w.a[0], &w.size[0], 0), 0);
        swap_elements(w.a[0], w.size[0], 2);
        // Index 1 is the minute of the first time, 23:59:58.
        EXPECT_EQ(be_at(w.a[0], 1, 2), 59);
        swap_elements(w.a[0], w.size[0], 2);
        std::vector<SQL_TIME_STRUCT> out(3);
        ASSERT_EQ(unpack_times(st, out.data(), 3, w.a[0], w.size[0]), 0);
        EXPECT_TRUE(same_bytes(out.data(), t.data(), sizeof(SQL_TIME_STRUCT) * 3));
    }
}

TEST_F(WireTest, NothingToPackIsRefused)
{
    const auto d = some_dates();
    // The routines take different numbers of output arrays. Lambdas without captures convert to a
    // plain function pointer, which lets one table drive them all through a single signature.
    struct Case {
        const char *routine;
        int (*call)(stmt_record *, const void *, std::int32_t);
    };
    const Case cases[] = {
        {"pack_dates",
         [](stmt_record *s, const void *src, std::int32_t n) {
             void *a = nullptr, *b = nullptr;
             std::int32_t x, y;
             return pack_dates(s, src, n, &a, &x, &b, &y, 0);
         }},
        {"pack_times",
         [](stmt_record *s, const void *src, std::int32_t n) {
             void *a = nullptr;
             std::int32_t x;
             return pack_times(s, src, n, &a, &x, 0);
         }},
        {"pack_numerics",
         [](stmt_record *s, const void *src, std::int32_t n) {
             void *a = nullptr;
             std::int32_t x;
             return pack_numerics(s, src, n, &a, &x, 0);
         }},
        {"pack_intervals",
         [](stmt_record *s, const void *src, std::int32_t n) {
             void *a = nullptr, *b = nullptr;
             std::int32_t x, y;
             return pack_intervals(s, src, n, &a, &x, &b, &y, 0);
         }},
        {"pack_timestamps",
         [](stmt_record *s, const void *src, std::int32_t n) {
             void *a = nullptr, *b = nullptr, *c = nullptr;
             std::int32_t x, y, z;
             return pack_timestamps(s, src, n, &a, &x, &b, &y, &c, &z, 0);
         }},
        {"pack_guids",
         [](stmt_record *s, const void *src, std::int32_t n) {
             void *a = nullptr, *b = nullptr, *c = nullptr;
             std::int32_t x, y, z;
             return pack_guids(s, src, n, &a, &x, &b, &y, &c, &z, 0);
         }},
    };
    for (const Case &c : cases) {
        for (int variant = 0; variant < 3; ++variant) {
            // expect_one_error wants exactly one record, so the one from the previous variant has
            // to go first.
            clear_error_list(&st->diag);
            // The source holds dates whichever routine is called. That does no harm because each
            // variant must be refused before an element is read.
            const void *src = variant == 0 ? nullptr : d.data();
            // Variant 0 pairs a null source with a count of 2, variant 1 a real source with 0,
            // variant 2 a real source with -4. Each call therefore has a single reason to fail.
            const std::int32_t n = variant == 1 ? 0 : (variant == 2 ? -4 : 2);
            EXPECT_EQ(c.call(st, src, n), -1) << c.routine;
            expect_one_error("HY000", 7, std::string("general error: ") + c.routine + ", no data to pack");
        }
    }
}

TEST_F(WireTest, UnpackTimesWithoutDestination)
{
    // Six bytes are exactly one time, so the missing destination is the one thing wrong.
    const unsigned char parts[6] = {};
    EXPECT_EQ(unpack_times(st, nullptr, 1, parts, 6), -1);
    expect_one_error("HY000", 7, "general error: unpack_times, nowhere to unpack");
}

TEST_F(WireTest, UnpackWithoutDataOrCount)
{
    const unsigned char buf[64] = {};
    SQL_DATE_STRUCT d[2];
    EXPECT_EQ(unpack_dates(st, d, 0, buf, 64, buf, 64), -1);
    expect_one_error("HY000", 7, "general error: unpack_dates, no data to unpack");
    clear_error_list(&st->diag);
    // One missing array is enough for a refusal, even with a valid count and the other array
    // present.
    EXPECT_EQ(unpack_dates(st, d, 1, buf, 64, nullptr, 64), -1);
    expect_one_error("HY000", 7, "general error: unpack_dates, no data to unpack");
    clear_error_list(&st->diag);
    SQLGUID g;
    // The lengths 4, 4 and 8 are right for one GUID, which leaves the null third array as the
    // cause.
    EXPECT_EQ(unpack_guids(st, &g, 1, buf, 4, buf, 4, nullptr, 8), -1);
    expect_one_error("HY000", 7, "general error: unpack_guids, no data to unpack");
}

// Every input array one byte short of what the count needs is refused before
// the destination is touched.
TEST_F(WireTest, ShortArraysAreRefused)
{
    std::vector<unsigned char> big(4096, 0);
    // Valid interval types for the type-sign array.
    for (int i = 0; i < 8; ++i)
        big[4 * i] = SQL_IS_DAY;
    std::vector<unsigned char> dest(4096, 0xAA);
    const std::int32_t n = 8;
    struct Case {
        const char *routine;
        int arrays;
        // Lengths in the order in which the unpack routine takes its arrays; slots a routine does
        // not use stay zero.
        std::int32_t need[3];
    };
    const Case cases[] = {
        {"unpack_dates", 2, {2 * n, 4 * n}},
        {"unpack_times", 1, {6 * n}},
        {"unpack_numerics", 1, {19 * n}},
        {"unpack_intervals", 2, {4 * n, 20 * n}},
        {"unpack_timestamps", 3, {2 * n, 10 * n, 4 * n}},
        {"unpack_guids", 3, {4 * n, 4 * n, 8 * n}},
    };
    // One zeroed buffer serves as every input array, so the lengths alone decide the outcome. A
    // name that matches none of the tests falls through to unpack_guids, so a new row in the table
    // needs a branch here as well.
    auto call = [&](const std::string &r, const std::int32_t *len) {
        const void *b = big.data();
        void *o = dest.data();
        if (r == "unpack_dates")
            return unpack_dates(st, o, n, b, len[0], b, len[1]);
        if (r == "unpack_times")
            return unpack_times(st, o, n, b, len[0]);
        if (r == "unpack_numerics")
            return unpack_numerics(st, o, n, b, len[0]);
        if (r == "unpack_intervals")
            return unpack_intervals(st, o, n, b, len[0], b, len[1]);
        if (r == "unpack_timestamps")
            return unpack_timestamps(st, o, n, b, len[0], b, len[1], b, len[2]);
        return unpack_guids(st, o, n, b, len[0], b, len[1], b, len[2]);
    };
    for (const Case &c : cases) {
        clear_error_list(&st->diag);
        // The exact lengths must succeed first; otherwise a refusal below would not prove that the
        // missing byte caused it.
        EXPECT_EQ(call(c.routine, c.need), 0) << c.routine << " with exact lengths";
        for (int k = 0; k < c.arrays; ++k) {
            // One array at a time is shortened, so a routine that forgets to check its second or
            // third array is caught.
            std::int32_t len[3] = {c.need[0], c.need[1], c.need[2]};
            len[k] -= 1;
            // The successful call above has written to the destination, so the pattern must be
            // restored before each refusal is tested.
            std::fill(dest.begin(), dest.end(), 0xAA);
            clear_error_list(&st->diag);
            EXPECT_EQ(call(c.routine, len), -1) << c.routine << " array " << k;
            expect_one_error("HY000", 7, std::string("general error: ") + c.routine + ", wire array too short");
            EXPECT_EQ(dest[0], 0xAA) << c.routine << " wrote before refusing";
        }
    }
}

// The number of values an interval array must hold follows the types the peer
// sent: year-month types need two, the others five.
TEST_F(WireTest, IntervalValuesAreCheckedAgainstTheTypesSent)
{
    std::int16_t type_sign[4] = {SQL_IS_YEAR, 0, SQL_IS_YEAR_TO_MONTH, 0};
    std::uint32_t values[10] = {1, 2, 3, 4};
    SQL_INTERVAL_STRUCT out[2];
    // Two year-month types need 2 * 2 values, exactly the 16 bytes given, even though packing
    // would send 40.
    EXPECT_EQ(unpack_intervals(st, out, 2, type_sign, 8, values, 16), 0);
    EXPECT_EQ(out[1].intval.year_month.year, 3u);
    EXPECT_EQ(out[1].intval.year_month.month, 4u);
    // The same bytes claimed as day-second types need 40 bytes of values.
    type_sign[0] = SQL_IS_DAY_TO_SECOND;
    // The first element now needs five values and the second still two, 28 bytes in all, so 16 are
    // too few.
    EXPECT_EQ(unpack_intervals(st, out, 2, type_sign, 8, values, 16), -1);
    expect_one_error("HY000", 7, "general error: unpack_intervals, wire array too short");
    clear_error_list(&st->diag);
    type_sign[2] = SQL_IS_SECOND;
    // With both elements of the day-second kind the need is 2 * 5 * 4 = 40 bytes. This call and
    // the next one check the limit from both sides.
    EXPECT_EQ(unpack_intervals(st, out, 2, type_sign, 8, values, 39), -1);
    clear_error_list(&st->diag);
    EXPECT_EQ(unpack_intervals(st, out, 2, type_sign, 8, values, 40), 0);
}

TEST_F(WireTest, UnpackIntervalsRefusesTypesOutsideTheRange)
{
    // Types come from the peer, so both neighbours of the valid range and the far ends are tried.
    // The negative one would slip past a check of the upper limit alone.
    for (std::int16_t bad : {std::int16_t{0}, std::int16_t{14}, std::int16_t{-1}, std::int16_t{0x7fff}}) {
        std::int16_t type_sign[2] = {bad, 0};
        // Five values satisfy either kind of interval, so the length cannot be what gets refused.
        std::uint32_t values[5] = {};
        SQL_INTERVAL_STRUCT out{};
        clear_error_list(&st->diag);
        EXPECT_EQ(unpack_intervals(st, &out, 1, type_sign, 4, values, 20), -1) << bad;
        expect_one_error("HY000", 7, "general error: unpack_intervals, invalid interval type");
    }
}

TEST_F(WireTest, NegativeLengthsAreRefused)
{
    const unsigned char buf[16] = {};
    SQL_TIME_STRUCT t;
    // Read as unsigned, -6 would be a huge length and pass a too-short check, so the comparison
    // has to stay signed.
    EXPECT_EQ(unpack_times(st, &t, 1, buf, -6), -1);
}

TEST_F(WireTest, SizesBeyondThe32BitRangeAreRefusedAsMemoryErrors)
{
    // 400,000,000 times need 2.4e9 bytes, past the wire's 32-bit lengths. The
    // size check comes before any element is read, so one element of source
    // is enough to show that nothing is allocated or read.
    SQL_TIME_STRUCT one{1, 2, 3};
    void *parts = nullptr;
    std::int32_t size = -1;
    EXPECT_EQ(pack_times(st, &one, 400000000, &parts, &size, 0), -1);
    EXPECT_EQ(parts, nullptr);
    EXPECT_EQ(size, -1);
    // A size that cannot be represented is reported like a failed allocation, with its own
    // SQLSTATE and native code 0, not as the general error of the other refusals.
    expect_one_error("HY001", 0, "Memory allocation error");
}

// Without a statement there is nowhere to post a diagnostic, so the return value is all the caller
// gets. Packing itself does not depend on the statement.
TEST(WireArrays, NullOwnerStillPacksAndRefuses)
{
    const auto d = some_dates();
    Arrays w;
    EXPECT_EQ(pack_dates(nullptr, d.data(), 4, &w.a[0], &w.size[0], &w.a[1], &w.size[1], 0), 0);
    EXPECT_EQ(pack_dates(nullptr, nullptr, 4, &w.a[0], &w.size[0], &w.a[1], &w.size[1], 0), -1);
}

}  // namespace
