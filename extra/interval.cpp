// Intervals as text and as one signed count of months or seconds.
#include <sql.h>

#include <cstdio>
#include <cstring>

#include "qmextra.h"

namespace {

// Turns an interval structure into text or into one signed count. Both entry points read the type
// as a raw integer and refuse values outside 1 to 13 first, because the type decides which half of
// the intval union has meaning. Text is composed in a local array and leaves through
// copy_str_bufferl, which alone decides on truncation. Nothing is kept between calls.
constexpr SQLUINTEGER NANOS = 1000000000;

bool year_month(int type)
{
    return type == SQL_IS_YEAR || type == SQL_IS_MONTH || type == SQL_IS_YEAR_TO_MONTH;
}

// The interval's type as the integer its bytes hold: a caller's structure may
// hold any value, which the enumeration need not represent.
int type_of(const SQL_INTERVAL_STRUCT &interval)
{
    static_assert(sizeof interval.interval_type == sizeof(int));
    int type;
    std::memcpy(&type, &interval.interval_type, sizeof type);
    return type;
}

// ".f" with up to 9 digits and no trailing zeros; "" for 0.
void fraction_text(SQLUINTEGER fraction, char (&out)[11])
{
    out[0] = '\0';
    // Zero has to leave here: 0 % 10 stays 0, so the loop below would never end.
    if (fraction == 0)
        return;
    // digits falls with each zero removed, so the padded print restores the leading zeros:
    // 50000000 becomes 5 with digits at 2 and prints as ".05".
    int digits = 9;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    std::snprintf(out, sizeof out, ".%0*u", digits, static_cast<unsigned>(fraction));
}

}  // namespace

extern "C" int interval_as_text(const SQL_INTERVAL_STRUCT *interval, char *buffer, SQLLEN size)
{
    const int type = interval ? type_of(*interval) : 0;
    // A null interval was given type 0, so this one range test also refuses it before the
    // references below are bound.
    if (type < SQL_IS_YEAR || type > SQL_IS_MINUTE_TO_SECOND)
        return -1;
    const SQL_YEAR_MONTH_STRUCT &ym = interval->intval.year_month;
    const SQL_DAY_SECOND_STRUCT &ds = interval->intval.day_second;
    // Only day-time types have a fraction. 10^9 or more would need a tenth digit.
    if (!year_month(type) && ds.fraction >= NANOS)
        return -1;
    char f[11];
    fraction_text(ds.fraction, f);
    const char *sign = interval->interval_sign == SQL_TRUE ? "-" : "";
    // Five 10-digit fields, four separators, the fraction and the sign.
    char text[80];
    const unsigned y = ym.year, mo = ym.month, d = ds.day, h = ds.hour, mi = ds.minute, s = ds.second;
    // The leading field keeps its natural width; minutes and seconds after it are padded to two
    // digits, as in "1 2:03" for 1 day, 2 hours, 3 minutes.
    switch (type) {
    case SQL_IS_YEAR: std::snprintf(text, sizeof text, "%s%u", sign, y); break;
    case SQL_IS_MONTH: std::snprintf(text, sizeof text, "%s%u", sign, mo); break;
    case SQL_IS_DAY: std::snprintf(text, sizeof text, "%s%u", sign, d); break;
    case SQL_IS_HOUR: std::snprintf(text, sizeof text, "%s%u", sign, h); break;
    case SQL_IS_MINUTE: std::snprintf(text, sizeof text, "%s%u", sign, mi); break;
    case SQL_IS_SECOND: std::snprintf(text, sizeof text, "%s%u%s", sign, s, f); break;
    case SQL_IS_YEAR_TO_MONTH: std::snprintf(text, sizeof text, "%s%u-%u", sign, y, mo); break;
    case SQL_IS_DAY_TO_HOUR: std::snprintf(text, sizeof text, "%s%u %u", sign, d, h); break;
    case SQL_IS_DAY_TO_MINUTE: std::snprintf(text, sizeof text, "%s%u %u:%02u", sign, d, h, mi); break;
    case SQL_IS_DAY_TO_SECOND: std::snprintf(text, sizeof text, "%s%u %u:%02u:%02u%s", sign, d, h, mi, s, f); break;
    case SQL_IS_HOUR_TO_MINUTE: std::snprintf(text, sizeof text, "%s%u:%02u", sign, h, mi); break;
    case SQL_IS_HOUR_TO_SECOND: std::snprintf(text, sizeof text, "%s%u:%02u:%02u%s", sign, h, mi, s, f); break;
    case SQL_IS_MINUTE_TO_SECOND: std::snprintf(text, sizeof text, "%s%u:%02u%s", sign, mi, s, f); break;
    }
    SQLLEN full = 0;
    copy_str_bufferl(buffer, size, &full, text);
    // The full length is returned even when the buffer was too small or null, so a caller detects
    // a cut by comparing it with size.
    return static_cast<int>(full);
}

extern "C" SQLBIGINT get_base_value(const SQL_INTERVAL_STRUCT *interval, SQLUINTEGER *fraction)
{
    if (fraction)
        *fraction = 0;
    const int type = interval ? type_of(*interval) : 0;
    if (type < SQL_IS_YEAR || type > SQL_IS_MINUTE_TO_SECOND)
        return 0;
    SQLBIGINT count;
    if (year_month(type)) {
        const SQL_YEAR_MONTH_STRUCT &ym = interval->intval.year_month;
        count = static_cast<SQLBIGINT>(ym.year) * 12 + ym.month;
    } else {
        const SQL_DAY_SECOND_STRUCT &ds = interval->intval.day_second;
        // Each factor is widened before multiplying, since 32 bits would overflow. 1 day 1:01:01
        // gives 86400 + 3600 + 60 + 1 = 90061.
        count = static_cast<SQLBIGINT>(ds.day) * 86400 + static_cast<SQLBIGINT>(ds.hour) * 3600 +
                static_cast<SQLBIGINT>(ds.minute) * 60 + ds.second;
        if (fraction)
            *fraction = ds.fraction;
    }
    // Only the count takes the sign: minus 1.5 seconds gives -1 with a fraction of 500000000.
    return interval->interval_sign == SQL_TRUE ? -count : count;
}
