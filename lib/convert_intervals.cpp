// Cached cells to interval targets, and the one field of a single-field
// interval for number targets.
//
// Serves SQLGetData.
#include <cstdint>
#include <cstdlib>

#include "convert_internal.h"
#include "qmextra.h"

namespace {

constexpr std::uint64_t FIELD_MAX = UINT32_MAX;

// Day-time fields from the day (0) to the second (3), and the seconds each holds.
constexpr std::uint64_t unit_seconds[] = {86400, 3600, 60, 1};

struct day_time_form {
    int first, last;  // fields, 0 day .. 3 second
};

// The fields of a day-time interval type (SQL_IS_DAY .. SQL_IS_MINUTE_TO_SECOND, not the year-month ones).
day_time_form form_of(SQLINTERVAL type)
{
    switch (type) {
    case SQL_IS_DAY: return {0, 0};
    case SQL_IS_HOUR: return {1, 1};
    case SQL_IS_MINUTE: return {2, 2};
    case SQL_IS_SECOND: return {3, 3};
    case SQL_IS_DAY_TO_HOUR: return {0, 1};
    case SQL_IS_DAY_TO_MINUTE: return {0, 2};
    case SQL_IS_DAY_TO_SECOND: return {0, 3};
    case SQL_IS_HOUR_TO_MINUTE: return {1, 2};
    case SQL_IS_HOUR_TO_SECOND: return {1, 3};
    default: return {2, 3};
    }
}

bool year_month(SQLINTERVAL type)
{
    return type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH;
}

SQLUINTEGER &day_time_field(SQL_DAY_SECOND_STRUCT &ds, int i)
{
    return i == 0 ? ds.day : i == 1 ? ds.hour : i == 2 ? ds.minute : ds.second;
}

SQLUINTEGER day_time_field(const SQL_DAY_SECOND_STRUCT &ds, int i)
{
    return i == 0 ? ds.day : i == 1 ? ds.hour : i == 2 ? ds.minute : ds.second;
}

// An unsigned decimal field of at most 10 digits that fits 32 bits.
bool field(std::string_view &s, std::uint64_t &out)
{
    std::size_t n = 0;
    std::uint64_t v = 0;
    while (n < s.size() && n < 11 && s[n] >= '0' && s[n] <= '9')
        v = v * 10 + static_cast<std::uint64_t>(s[n++] - '0');
    if (n == 0)
        return false;
    out = v;
    s.remove_prefix(n);
    return true;
}

bool expect(std::string_view &s, char c)
{
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// ".f" in nanoseconds (up to 9 digits kept); none is 0.
bool fraction_part(std::string_view &s, std::uint64_t &nanos)
{
    nanos = 0;
    if (!expect(s, '.'))
        return true;
    std::size_t digits = 0;
    for (; !s.empty() && s.front() >= '0' && s.front() <= '9'; s.remove_prefix(1), ++digits)
        if (digits < 9)
            nanos = nanos * 10 + static_cast<std::uint64_t>(s.front() - '0');
    for (std::size_t i = digits; i < 9; ++i)
        nanos *= 10;
    return digits > 0;
}

enum class text_result { ok, not_interval, overflow };

// The text of an interval of `type`, in the forms interval_as_text writes:
// an optional "-", then the fields (the leading one up to 32 bits, the
// others within their unit).
text_result parse_interval(std::string_view s, SQLINTERVAL type, SQL_INTERVAL_STRUCT &out)
{
    s = kivc_convert::trim_blanks(s);
    out = SQL_INTERVAL_STRUCT{};
    out.interval_type = type;
    out.interval_sign = expect(s, '-') ? SQL_TRUE : SQL_FALSE;
    std::uint64_t f[4] = {};
    if (year_month(type)) {
        const bool both = type == SQL_IS_YEAR_TO_MONTH;
        if (!field(s, f[0]) || (both && (!expect(s, '-') || !field(s, f[1]))) || !s.empty())
            return text_result::not_interval;
        if (f[0] > FIELD_MAX || (both && f[1] > 11))
            return text_result::overflow;
        if (type == SQL_IS_MONTH)
            out.intval.year_month.month = static_cast<SQLUINTEGER>(f[0]);
        else
            out.intval.year_month = {static_cast<SQLUINTEGER>(f[0]), static_cast<SQLUINTEGER>(f[1])};
        return text_result::ok;
    }
    const day_time_form form = form_of(type);
    static constexpr char before[] = {0, ' ', ':', ':'};  // the separator ahead of each field
    static constexpr std::uint64_t limit[] = {FIELD_MAX, 23, 59, 59};
    std::uint64_t nanos = 0;
    for (int i = form.first; i <= form.last; ++i) {
        if ((i > form.first && !expect(s, before[i])) || !field(s, f[i]))
            return text_result::not_interval;
        if (f[i] > (i == form.first ? FIELD_MAX : limit[i]))
            return text_result::overflow;
    }
    if ((form.last == 3 && !fraction_part(s, nanos)) || !s.empty())
        return text_result::not_interval;
    for (int i = form.first; i <= form.last; ++i)
        day_time_field(out.intval.day_second, i) = static_cast<SQLUINTEGER>(f[i]);
    out.intval.day_second.fraction = static_cast<SQLUINTEGER>(nanos);
    return text_result::ok;
}

}  // namespace

int integer_to_interval(std::int64_t value, SQL_INTERVAL_STRUCT *out, SQLSMALLINT c_type)
{
    const auto type = static_cast<SQLINTERVAL>(c_type - 100);
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (type < SQL_IS_YEAR || type > SQL_IS_SECOND || magnitude > FIELD_MAX)
        return -1;
    *out = SQL_INTERVAL_STRUCT{};
    out->interval_type = type;
    out->interval_sign = value < 0 ? SQL_TRUE : SQL_FALSE;
    const auto m = static_cast<SQLUINTEGER>(magnitude);
    switch (type) {
    case SQL_IS_YEAR: out->intval.year_month.year = m; break;
    case SQL_IS_MONTH: out->intval.year_month.month = m; break;
    default: day_time_field(out->intval.day_second, form_of(type).first) = m; break;
    }
    return 0;
}

namespace kivc_convert {

bool interval_single_field(const SQL_INTERVAL_STRUCT &interval, std::int64_t &field, bool &fraction)
{
    const SQLINTERVAL type = interval.interval_type;
    fraction = false;
    if (type == SQL_IS_YEAR)
        field = interval.intval.year_month.year;
    else if (type == SQL_IS_MONTH)
        field = interval.intval.year_month.month;
    else if (type >= SQL_IS_DAY && type <= SQL_IS_SECOND)
        field = day_time_field(interval.intval.day_second, form_of(type).first);
    else
        return false;
    fraction = type == SQL_IS_SECOND && interval.intval.day_second.fraction != 0;
    if (interval.interval_sign == SQL_TRUE)
        field = -field;
    return true;
}

// An integer as a single-field interval; 22015 for another target or a
// magnitude beyond 32 bits.
SQLRETURN interval_from_integer(conversion &cv)
{
    const kivc_value &v = *cv.value;
    const std::int64_t value = v.kind == KIVC_KIND_BIGINT ? v.value.bigint : v.value.integer;
    SQL_INTERVAL_STRUCT out{};
    if (integer_to_interval(value, &out, cv.c_type) != 0)
        return conversion_error(cv, "22015", FIELD_OVERFLOW);
    return put_fixed(cv, &out, sizeof out);
}

// A text in the target's form as that interval: 22018 for a text of another
// form, 22015 for a field beyond its range.
SQLRETURN interval_from_text(conversion &cv)
{
    SQL_INTERVAL_STRUCT out{};
    switch (parse_interval(cell_text(*cv.value), static_cast<SQLINTERVAL>(cv.c_type - 100), out)) {
    case text_result::not_interval: return conversion_error(cv, "22018", INVALID_CHARACTER);
    case text_result::overflow: return conversion_error(cv, "22015", FIELD_OVERFLOW);
    case text_result::ok: break;
    }
    return put_fixed(cv, &out, sizeof out);
}

// An interval as an interval of the same family: its count of months or
// seconds split into the target's fields. What the last field cannot hold
// is an error (01004); a fraction that it cannot hold is dropped (01S07); a
// leading field beyond 32 bits is 22015.
SQLRETURN interval_from_interval(conversion &cv)
{
    const SQL_INTERVAL_STRUCT &in = cv.value->value.interval;
    const auto type = static_cast<SQLINTERVAL>(cv.c_type - 100);
    if (year_month(type) != year_month(in.interval_type))
        return conversion_error(cv, "07006", RESTRICTED);
    SQLUINTEGER nanos = 0;
    const SQLBIGINT count = get_base_value(&in, &nanos);
    std::uint64_t rest = static_cast<std::uint64_t>(std::llabs(count));
    SQL_INTERVAL_STRUCT out{};
    out.interval_type = type;
    out.interval_sign = in.interval_sign;
    bool fraction_dropped = false;
    if (year_month(type)) {
        const std::uint64_t lead = type == SQL_IS_MONTH ? rest : rest / 12;
        rest = type == SQL_IS_MONTH ? 0 : rest % 12;
        if (type == SQL_IS_YEAR && rest != 0)
            return conversion_error(cv, "01004", TRUNCATED);
        if (lead > FIELD_MAX)
            return conversion_error(cv, "22015", FIELD_OVERFLOW);
        if (type == SQL_IS_MONTH)
            out.intval.year_month.month = static_cast<SQLUINTEGER>(lead);
        else
            out.intval.year_month = {static_cast<SQLUINTEGER>(lead), static_cast<SQLUINTEGER>(rest)};
    } else {
        const day_time_form form = form_of(type);
        const std::uint64_t lead = rest / unit_seconds[form.first];
        rest %= unit_seconds[form.first];
        for (int i = form.first + 1; i <= form.last; ++i) {
            day_time_field(out.intval.day_second, i) = static_cast<SQLUINTEGER>(rest / unit_seconds[i]);
            rest %= unit_seconds[i];
        }
        if (rest != 0)
            return conversion_error(cv, "01004", TRUNCATED);
        if (lead > FIELD_MAX)
            return conversion_error(cv, "22015", FIELD_OVERFLOW);
        day_time_field(out.intval.day_second, form.first) = static_cast<SQLUINTEGER>(lead);
        if (form.last == 3)
            out.intval.day_second.fraction = nanos;
        else
            fraction_dropped = nanos != 0;
    }
    put_fixed(cv, &out, sizeof out);
    return fraction_dropped ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

}  // namespace kivc_convert
