// Packing structured ODBC values into wire arrays and rebuilding them.
#include "wire_arrays.h"

#include <cstdlib>
#include <cstring>

#include "kivlog.h"

namespace {

// Splits blocks of ODBC structures into flat arrays whose fields share one width, and rebuilds the
// structures from them. A pack routine checks its source, has prepare_outputs fill the null slots,
// then walks the elements; an unpack routine has check_unpack compare the received lengths with
// the count before it writes. The two directions depend on the same index arithmetic, so a layout
// change must be made in both. Failures post to the owner's diagnostics and return -1, except a
// bad interval type met while packing, which has its own result. Arrays allocated here come from
// calloc and belong to the caller.
constexpr long NATIVE_WIRE_ARRAY = 7;

// The owner is optional: without one, the diagnostic routines are handed a null header.
diag_header *diag_of(stmt_record *owner)
{
    return owner ? &owner->diag : nullptr;
}

// Sets the return code and posts the record together, so a caller only has to return -1. `routine`
// and `what` fill the two %s of the message.
void fail_general(stmt_record *owner, const char *routine, const char *what)
{
    set_return_code(diag_of(owner), SQL_ERROR);
    post_error(diag_of(owner), DIAG_FROM_COMMON, DIAG_ISO_9075, 0, nullptr, nullptr, NATIVE_WIRE_ARRAY, 0, "ISO 9075",
               "HY000", "general error: %s, %s", routine, what);
}

// Serves both a failed calloc and a block whose size does not fit in 32 bits; the SQLSTATE is
// HY001 and the native code 0, unlike fail_general.
void fail_memory(stmt_record *owner)
{
    set_return_code(diag_of(owner), SQL_ERROR);
    post_error(diag_of(owner), DIAG_FROM_COMMON, DIAG_ISO_9075, 0, nullptr, nullptr, 0, 0, "ISO 9075", "HY001",
               "Memory allocation error");
}

// Alignment-free element access: wire buffers come from the RPC runtime at
// any offset, and row-wise bound sources at any stride.
template <class T> void put(void *base, std::size_t index, T value)
{
    // The index counts elements of T, not bytes: index 5 with a 16-bit T writes bytes 10 and 11. T
    // fixes the width on the wire, which is why callers name it instead of letting it be deduced.
    // Bytes go out in host order; nothing is swapped here.
    std::memcpy(static_cast<char *>(base) + index * sizeof(T), &value, sizeof value);
}

// The mirror of put: reading with another T than the one written would change both the width and
// the offset.
template <class T> T get(const void *base, std::size_t index)
{
    T value;
    std::memcpy(&value, static_cast<const char *>(base) + index * sizeof(T), sizeof value);
    return value;
}

// Copies one structure out of the application's buffer. A stride of 0 means tightly packed
// elements; otherwise it is the byte distance between them, so with stride 32 element 2 is read at
// byte 64.
template <class S> S source_element(const void *source, std::size_t i, SQLULEN stride)
{
    S value;
    const std::size_t step = stride ? static_cast<std::size_t>(stride) : sizeof(S);
    std::memcpy(&value, static_cast<const char *>(source) + i * step, sizeof value);
    return value;
}

// Destinations have no stride: rebuilt structures are laid down sizeof(S) apart, so dest must hold
// count of them.
template <class S> void dest_element(void *dest, std::size_t i, const S &value)
{
    std::memcpy(static_cast<char *>(dest) + i * sizeof(S), &value, sizeof value);
}

// One output of a pack routine. `slot` is the address of the caller's array pointer: null there
// asks for an allocation, non-null supplies the array. `size` may be null when the caller does not
// want the byte count.
struct out_array {
    void **slot;
    std::int32_t *size;
    std::int32_t per_element;
};

// Allocates every null output array at its full size. All sizes are checked
// before anything is allocated; arrays allocated before a failure stay with
// the caller through their slots.
template <std::size_t N>
int prepare_outputs(stmt_record *owner, const char *routine, std::int32_t count, const out_array (&outs)[N],
                    bool always_sizes)
{
    // Sizes are kept from the first loop for the second, so an oversized later array is refused
    // while the slots are still untouched.
    std::int32_t bytes[N];
    for (std::size_t k = 0; k < N; ++k) {
        if (!outs[k].slot) {
            fail_general(owner, routine, "no data to pack");
            return -1;
        }
        // The product is formed in 64 bits because 32 could wrap. With 4 bytes per element, a
        // count of 536870911 gives 2147483644 and fits; one more gives 2147483648 and is refused.
        const std::int64_t total = std::int64_t{outs[k].per_element} * count;
        if (total > INT32_MAX) {
            fail_memory(owner);
            return -1;
        }
        bytes[k] = static_cast<std::int32_t>(total);
    }
    for (std::size_t k = 0; k < N; ++k) {
        // An array supplied by the caller is used as it is. Its capacity is not known here, so it
        // must already hold per_element * count bytes.
        if (!*outs[k].slot) {
            *outs[k].slot = std::calloc(1, static_cast<std::size_t>(bytes[k]));
            if (!*outs[k].slot) {
                fail_memory(owner);
                return -1;
            }
            // A fresh array has its size reported whatever always_sizes says; the flag only
            // decides whether the size of a supplied array is overwritten as well.
            if (outs[k].size)
                *outs[k].size = bytes[k];
        } else if (always_sizes && outs[k].size) {
            *outs[k].size = bytes[k];
        }
    }
    return 0;
}

// Runs ahead of prepare_outputs in the pack routines, so the count that sizes the allocations is
// positive.
int check_pack_source(stmt_record *owner, const char *routine, const void *source, std::int32_t count)
{
    if (!source || count <= 0) {
        fail_general(owner, routine, "no data to pack");
        return -1;
    }
    return 0;
}

// One received array with the length that came with it; `len` is in bytes.
struct in_array {
    const void *data;
    std::int32_t len;
    std::int32_t per_element;  // bytes needed per element; 0: checked by the caller
};

// Tests in order: a count and the input pointers, then the destination, then the lengths, so the
// first problem found decides the message. Nothing has been written to dest when it fails.
template <std::size_t N>
int check_unpack(stmt_record *owner, const char *routine, const void *dest, std::int32_t count,
                 const in_array (&ins)[N])
{
    bool have_all = count > 0;
    for (const in_array &a : ins)
        have_all = have_all && a.data;
    if (!have_all) {
        fail_general(owner, routine, "no data to unpack");
        return -1;
    }
    if (!dest) {
        fail_general(owner, routine, "nowhere to unpack");
        return -1;
    }
    for (const in_array &a : ins) {
        // An array longer than needed is accepted and its tail ignored: 4 bytes per element and a
        // count of 3 need 12, so 12 or 20 pass and 11 fails. The 64-bit product keeps a large
        // count from wrapping to a small need.
        if (a.len < 0 || std::int64_t{a.per_element} * count > a.len) {
            fail_general(owner, routine, "wire array too short");
            return -1;
        }
    }
    return 0;
}

// Guards the per-element dumps, so with the dump bit off neither the log call nor its arguments
// are evaluated.
bool dumping()
{
    return kivlog_on(KIVLOG_DUMP);
}

// Decides which member of the interval union is live, and with it how many 32-bit values an
// element takes on the wire: two for these three types, five for the others. Packing and unpacking
// must both ask this function, or their positions drift apart.
bool year_month_interval(long type)
{
    return type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH;
}

// The range runs from SQL_IS_YEAR (1) to SQL_IS_MINUTE_TO_SECOND (13). It has to be tested first,
// since year_month_interval would count an unknown code as a day-time type.
bool valid_interval_type(long type)
{
    return type >= 1 && type <= 13;
}

}  // namespace

// ---- dates

int pack_dates(stmt_record *owner, const void *source, std::int32_t count, void **years, std::int32_t *years_size,
               void **month_day, std::int32_t *month_day_size, SQLULEN stride)
{
    static constexpr char routine[] = "pack_dates";
    if (check_pack_source(owner, routine, source, count))
        return -1;
    // Years travel apart from month and day because they are signed while the other two are
    // unsigned.
    const out_array outs[] = {{years, years_size, WIRE_DATE_YEARS}, {month_day, month_day_size, WIRE_DATE_MONTH_DAY}};
    // On failure some slots may already hold new arrays; the caller has to free those even though
    // the result is -1.
    if (prepare_outputs(owner, routine, count, outs, false))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto d = source_element<SQL_DATE_STRUCT>(source, i, stride);
        put<std::int16_t>(*years, i, d.year);
        // Month and day alternate, so element 2 has its month at index 4 and its day at index 5.
        put<std::uint16_t>(*month_day, 2 * i, d.month);
        put<std::uint16_t>(*month_day, 2 * i + 1, d.day);
        if (dumping())
            log_msg_noprefix("%d:%u:%u ", d.year, unsigned{d.month}, unsigned{d.day});
    }
    return 0;
}

// Field values are copied without a calendar check: a month of 13 would reach dest as 13.
int unpack_dates(stmt_record *owner, void *dest, std::int32_t count, const void *years, std::int32_t years_len,
                 const void *month_day, std::int32_t month_day_len)
{
    const in_array ins[] = {{years, years_len, WIRE_DATE_YEARS}, {month_day, month_day_len, WIRE_DATE_MONTH_DAY}};
    if (check_unpack(owner, "unpack_dates", dest, count, ins))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        SQL_DATE_STRUCT d{};
        d.year = get<std::int16_t>(years, i);
        d.month = get<std::uint16_t>(month_day, 2 * i);
        d.day = get<std::uint16_t>(month_day, 2 * i + 1);
        dest_element(dest, i, d);
        if (dumping())
            log_msg_noprefix("%d:%u:%u ", d.year, unsigned{d.month}, unsigned{d.day});
    }
    if (dumping())
        log_msg_noprefix("\n");
    return 0;
}

// ---- times

int pack_times(stmt_record *owner, const void *source, std::int32_t count, void **parts, std::int32_t *parts_size,
               SQLULEN stride)
{
    static constexpr char routine[] = "pack_times";
    if (check_pack_source(owner, routine, source, count))
        return -1;
    // All three fields are unsigned 16-bit values, so a single array is enough.
    const out_array outs[] = {{parts, parts_size, WIRE_TIME_PARTS}};
    if (prepare_outputs(owner, routine, count, outs, false))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto t = source_element<SQL_TIME_STRUCT>(source, i, stride);
        // Three values per element: element 2 starts at index 6 with its hour.
        put<std::uint16_t>(*parts, 3 * i, t.hour);
        put<std::uint16_t>(*parts, 3 * i + 1, t.minute);
        put<std::uint16_t>(*parts, 3 * i + 2, t.second);
        if (dumping())
            log_msg_noprefix("%u:%u:%u ", unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    }
    if (dumping())
        log_msg_noprefix("\n");
    return 0;
}

// The length check covers count whole triples, so the index 3 * i + 2 of the last element stays
// inside `parts`.
int unpack_times(stmt_record *owner, void *dest, std::int32_t count, const void *parts, std::int32_t parts_len)
{
    const in_array ins[] = {{parts, parts_len, WIRE_TIME_PARTS}};
    if (check_unpack(owner, "unpack_times", dest, count, ins))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        SQL_TIME_STRUCT t{};
        t.hour = get<std::uint16_t>(parts, 3 * i);
        t.minute = get<std::uint16_t>(parts, 3 * i + 1);
        t.second = get<std::uint16_t>(parts, 3 * i + 2);
        dest_element(dest, i, t);
        if (dumping())
            log_msg_noprefix("%u:%u:%u ", unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    }
    return 0;
}

// ---- numerics: the structure's bytes as they are

int pack_numerics(stmt_record *owner, const void *source, std::int32_t count, void **bytes, std::int32_t *bytes_size,
                  SQLULEN stride)
{
    static constexpr char routine[] = "pack_numerics";
    if (check_pack_source(owner, routine, source, count))
        return -1;
    const out_array outs[] = {{bytes, bytes_size, WIRE_NUMERIC}};
    if (prepare_outputs(owner, routine, count, outs, false))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto n = source_element<SQL_NUMERIC_STRUCT>(source, i, stride);
        // Wire elements lie WIRE_NUMERIC bytes apart whatever the source stride was, so row-wise
        // bound values come out tightly packed.
        std::memcpy(static_cast<char *>(*bytes) + i * WIRE_NUMERIC, &n, WIRE_NUMERIC);
    }
    return 0;
}

// No field is interpreted, so precision, scale, sign and digits arrive exactly as the sender's
// structure held them.
int unpack_numerics(stmt_record *owner, void *dest, std::int32_t count, const void *bytes, std::int32_t bytes_len)
{
    const in_array ins[] = {{bytes, bytes_len, WIRE_NUMERIC}};
    if (check_unpack(owner, "unpack_numerics", dest, count, ins))
        return -1;
    // One copy does for the whole block because neither side has gaps. It relies on WIRE_NUMERIC
    // being the size of SQL_NUMERIC_STRUCT.
    std::memcpy(dest, bytes, static_cast<std::size_t>(count) * WIRE_NUMERIC);
    return 0;
}

// ---- intervals

int pack_intervals(stmt_record *owner, const void *source, std::int32_t count, void **values, std::int32_t *values_size,
                   void **type_sign, std::int32_t *type_sign_size, SQLULEN stride)
{
    static constexpr char routine[] = "pack_intervals";
    if (check_pack_source(owner, routine, source, count))
        return -1;
    // A separate pass over the types comes before the allocation, so a bad one leaves the caller's
    // slots and arrays as they were. No diagnostic is posted for it; the distinct result leaves
    // that to the caller.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto v = source_element<SQL_INTERVAL_STRUCT>(source, i, stride);
        if (!valid_interval_type(v.interval_type))
            return WIRE_BAD_INTERVAL_TYPE;
    }
    // The value array is sized for the longest form of each element, as if none were a year-month
    // interval.
    const out_array outs[] = {{values, values_size, WIRE_INTERVAL_VALUES_MAX},
                              {type_sign, type_sign_size, WIRE_INTERVAL_TYPE_SIGN}};
    if (prepare_outputs(owner, routine, count, outs, false))
        return -1;
    // The reported size is therefore an upper bound. A day, a year and a day interval fill 5 + 2 +
    // 5 = 12 values, 48 bytes, and the rest of an array allocated here stays zero.
    std::size_t next = 0;  // values of consecutive elements follow without gaps
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto v = source_element<SQL_INTERVAL_STRUCT>(source, i, stride);
        // The mask loses nothing, as the first pass limited the type to 1 to 13.
        put<std::uint16_t>(*type_sign, 2 * i, static_cast<std::uint16_t>(v.interval_type & 0xFFFF));
        put<std::int16_t>(*type_sign, 2 * i + 1, v.interval_sign);
        // The type just stored is what tells the reader how many values to take, so it must be the
        // same one that selects the branch here.
        if (year_month_interval(v.interval_type)) {
            put<std::uint32_t>(*values, next++, v.intval.year_month.year);
            put<std::uint32_t>(*values, next++, v.intval.year_month.month);
        } else {
            put<std::uint32_t>(*values, next++, v.intval.day_second.day);
            put<std::uint32_t>(*values, next++, v.intval.day_second.hour);
            put<std::uint32_t>(*values, next++, v.intval.day_second.minute);
            put<std::uint32_t>(*values, next++, v.intval.day_second.second);
            put<std::uint32_t>(*values, next++, v.intval.day_second.fraction);
        }
    }
    return 0;
}

// The type array comes before the values here, the reverse of pack_intervals; since both are
// untyped pointers, the compiler would not notice them swapped.
int unpack_intervals(stmt_record *owner, void *dest, std::int32_t count, const void *type_sign,
                     std::int32_t type_sign_len, const void *values, std::int32_t values_len)
{
    static constexpr char routine[] = "unpack_intervals";
    // The need of the value array depends on the types, so its entry asks for 0 bytes per element
    // and the real test follows once they are read.
    const in_array ins[] = {{type_sign, type_sign_len, WIRE_INTERVAL_TYPE_SIGN}, {values, values_len, 0}};
    if (check_unpack(owner, routine, dest, count, ins))
        return -1;
    // The types come from the peer: settle them and the values they need before
    // writing anything.
    std::int64_t needed = 0;
    // Adds up values, not bytes: a year interval and a day interval need 2 + 5 = 7.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const long type = get<std::uint16_t>(type_sign, 2 * i);
        if (!valid_interval_type(type)) {
            fail_general(owner, routine, "invalid interval type");
            return -1;
        }
        needed += year_month_interval(type) ? 2 : 5;
    }
    // Four bytes per value: the 7 of that example need 28, so a values_len of 27 is refused.
    // Passing this test is what keeps the running index below inside the array.
    if (needed * 4 > values_len) {
        fail_general(owner, routine, "wire array too short");
        return -1;
    }
    // An element's position depends on the types of those before it, so the elements can only be
    // read in order from the first.
    std::size_t next = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        SQL_INTERVAL_STRUCT v{};
        // The type was checked in the loop above, so the cast yields one of the 13 enumerators.
        v.interval_type = static_cast<SQLINTERVAL>(get<std::uint16_t>(type_sign, 2 * i));
        v.interval_sign = get<std::int16_t>(type_sign, 2 * i + 1);
        if (year_month_interval(v.interval_type)) {
            v.intval.year_month.year = get<std::uint32_t>(values, next++);
            v.intval.year_month.month = get<std::uint32_t>(values, next++);
        } else {
            v.intval.day_second.day = get<std::uint32_t>(values, next++);
            v.intval.day_second.hour = get<std::uint32_t>(values, next++);
            v.intval.day_second.minute = get<std::uint32_t>(values, next++);
            v.intval.day_second.second = get<std::uint32_t>(values, next++);
            v.intval.day_second.fraction = get<std::uint32_t>(values, next++);
        }
        dest_element(dest, i, v);
    }
    return 0;
}

// ---- timestamps

int pack_timestamps(stmt_record *owner, const void *source, std::int32_t count, void **parts, std::int32_t *parts_size,
                    void **years, std::int32_t *years_size, void **fractions, std::int32_t *fractions_size,
                    SQLULEN stride)
{
    static constexpr char routine[] = "pack_timestamps";
    if (check_pack_source(owner, routine, source, count))
        return -1;
    // Three arrays by width and sign: five unsigned 16-bit fields, the signed 16-bit year and the
    // 32-bit fraction.
    const out_array outs[] = {{parts, parts_size, WIRE_TS_PARTS},
                              {years, years_size, WIRE_TS_YEARS},
                              {fractions, fractions_size, WIRE_TS_FRACTIONS}};
    // Passing true also writes the sizes of arrays the caller supplied, which the date, time,
    // numeric and interval routines leave alone.
    if (prepare_outputs(owner, routine, count, outs, true))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto t = source_element<SQL_TIMESTAMP_STRUCT>(source, i, stride);
        // Five values per element, from month to second: element 1 takes indexes 5 to 9, while its
        // year and fraction are at index 1 of their own arrays.
        put<std::uint16_t>(*parts, 5 * i, t.month);
        put<std::uint16_t>(*parts, 5 * i + 1, t.day);
        put<std::uint16_t>(*parts, 5 * i + 2, t.hour);
        put<std::uint16_t>(*parts, 5 * i + 3, t.minute);
        put<std::uint16_t>(*parts, 5 * i + 4, t.second);
        put<std::int16_t>(*years, i, t.year);
        put<std::uint32_t>(*fractions, i, t.fraction);
        if (dumping())
            log_msg_noprefix("%02d:%02u:%02u-%02u:%02u:%02u.%lu ", t.year, unsigned{t.month}, unsigned{t.day},
                             unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                             static_cast<unsigned long>(t.fraction));
    }
    return 0;
}

// Years come first here, whereas pack_timestamps takes the parts first; the untyped pointers hide
// a mix-up from the compiler.
int unpack_timestamps(stmt_record *owner, void *dest, std::int32_t count, const void *years, std::int32_t years_len,
                      const void *parts, std::int32_t parts_len, const void *fractions, std::int32_t fractions_len)
{
    const in_array ins[] = {{years, years_len, WIRE_TS_YEARS},
                            {parts, parts_len, WIRE_TS_PARTS},
                            {fractions, fractions_len, WIRE_TS_FRACTIONS}};
    if (check_unpack(owner, "unpack_timestamps", dest, count, ins))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        SQL_TIMESTAMP_STRUCT t{};
        t.year = get<std::int16_t>(years, i);
        t.month = get<std::uint16_t>(parts, 5 * i);
        t.day = get<std::uint16_t>(parts, 5 * i + 1);
        t.hour = get<std::uint16_t>(parts, 5 * i + 2);
        t.minute = get<std::uint16_t>(parts, 5 * i + 3);
        t.second = get<std::uint16_t>(parts, 5 * i + 4);
        // The fraction counts billionths of a second and is carried unscaled, so half a second is
        // 500000000.
        t.fraction = get<std::uint32_t>(fractions, i);
        dest_element(dest, i, t);
        if (dumping())
            log_msg_noprefix("%d:%d:%d-%d:%d:%d.%lu ", t.year, t.month, t.day, t.hour, t.minute, t.second,
                             static_cast<unsigned long>(t.fraction));
    }
    if (dumping())
        log_msg_noprefix("\n");
    return 0;
}

// ---- GUIDs

int pack_guids(stmt_record *owner, const void *source, std::int32_t count, void **data1, std::int32_t *data1_size,
               void **data23, std::int32_t *data23_size, void **data4, std::int32_t *data4_size, SQLULEN stride)
{
    static constexpr char routine[] = "pack_guids";
    if (check_pack_source(owner, routine, source, count))
        return -1;
    // The fields are grouped by width: the 32-bit Data1, the 16-bit Data2 and Data3 as a pair, and
    // the eight single bytes of Data4.
    const out_array outs[] = {{data1, data1_size, WIRE_GUID_DATA1},
                              {data23, data23_size, WIRE_GUID_DATA23},
                              {data4, data4_size, WIRE_GUID_DATA4}};
    if (prepare_outputs(owner, routine, count, outs, true))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto g = source_element<SQLGUID>(source, i, stride);
        put<std::uint32_t>(*data1, i, g.Data1);
        // Element 1 has its Data2 at index 2 and its Data3 at index 3.
        put<std::uint16_t>(*data23, 2 * i, g.Data2);
        put<std::uint16_t>(*data23, 2 * i + 1, g.Data3);
        // Data4 is a byte string, so it is copied whole and its order does not depend on the
        // host's byte order.
        std::memcpy(static_cast<char *>(*data4) + i * WIRE_GUID_DATA4, g.Data4, WIRE_GUID_DATA4);
        if (dumping())
            log_msg_noprefix("%ld:%d:%d:%x,%x,%x,%x,%x,%x,%x,%x", static_cast<long>(g.Data1), g.Data2, g.Data3,
                             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                             g.Data4[7]);
    }
    return 0;
}

// All three arrays must cover the count before the first GUID is written, so a short one leaves
// dest untouched.
int unpack_guids(stmt_record *owner, void *dest, std::int32_t count, const void *data1, std::int32_t data1_len,
                 const void *data23, std::int32_t data23_len, const void *data4, std::int32_t data4_len)
{
    const in_array ins[] = {{data1, data1_len, WIRE_GUID_DATA1},
                            {data23, data23_len, WIRE_GUID_DATA23},
                            {data4, data4_len, WIRE_GUID_DATA4}};
    if (check_unpack(owner, "unpack_guids", dest, count, ins))
        return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        SQLGUID g{};
        g.Data1 = get<std::uint32_t>(data1, i);
        g.Data2 = get<std::uint16_t>(data23, 2 * i);
        g.Data3 = get<std::uint16_t>(data23, 2 * i + 1);
        // The offset has to use the same WIRE_GUID_DATA4 step as pack_guids, or later elements
        // would pick up bytes of their neighbours.
        std::memcpy(g.Data4, static_cast<const char *>(data4) + i * WIRE_GUID_DATA4, WIRE_GUID_DATA4);
        dest_element(dest, i, g);
        if (dumping())
            log_msg_noprefix("%ld:%d:%d,%x,%x,%x,%x,%x,%x,%x,%x", static_cast<long>(g.Data1), g.Data2, g.Data3,
                             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                             g.Data4[7]);
    }
    if (dumping())
        log_msg_noprefix("\n");
    return 0;
}
