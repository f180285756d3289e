// Cached cells to date, time, timestamp and GUID targets.
//
// Serves SQLGetData.
#include <cstring>

#include "convert_internal.h"
#include "qmextra.h"

namespace kivc_convert {

namespace {

// A cell's date and time as one timestamp, with the parts it has.
struct moment {
    SQL_TIMESTAMP_STRUCT ts;
    bool has_date, has_time;
    bool fraction_cut;  // a text's fraction had more digits than nanoseconds hold
};

// Reads an unsigned decimal field of 1 to max_digits digits from s.
bool field(std::string_view &s, unsigned &out, std::size_t max_digits)
{
    std::size_t n = 0;
    unsigned v = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9')
        v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9'))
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

bool leap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in(unsigned y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// "y-m-d": a real date.
bool parse_date(std::string_view &s, SQL_TIMESTAMP_STRUCT &ts)
{
    unsigned y = 0, m = 0, d = 0;
    if (!field(s, y, 4) || !expect(s, '-') || !field(s, m, 2) || !expect(s, '-') || !field(s, d, 2))
        return false;
    if (m < 1 || m > 12 || d < 1 || d > days_in(y, m))
        return false;
    ts.year = static_cast<SQLSMALLINT>(y);
    ts.month = static_cast<SQLUSMALLINT>(m);
    ts.day = static_cast<SQLUSMALLINT>(d);
    return true;
}

// "h:m:s[.f]": hour below 24, minute and second below 60, the fraction in nanoseconds.
bool parse_time(std::string_view &s, moment &m)
{
    unsigned h = 0, mi = 0, sec = 0;
    if (!field(s, h, 2) || !expect(s, ':') || !field(s, mi, 2) || !expect(s, ':') || !field(s, sec, 2))
        return false;
    if (h > 23 || mi > 59 || sec > 59)
        return false;
    m.ts.hour = static_cast<SQLUSMALLINT>(h);
    m.ts.minute = static_cast<SQLUSMALLINT>(mi);
    m.ts.second = static_cast<SQLUSMALLINT>(sec);
    if (!expect(s, '.'))
        return true;
    unsigned long fraction = 0;
    std::size_t digits = 0;
    for (; !s.empty() && s.front() >= '0' && s.front() <= '9'; s.remove_prefix(1), ++digits) {
        if (digits < 9)
            fraction = fraction * 10 + static_cast<unsigned>(s.front() - '0');
        else
            m.fraction_cut = m.fraction_cut || s.front() != '0';
    }
    for (std::size_t i = digits; i < 9; ++i)
        fraction *= 10;
    m.ts.fraction = static_cast<SQLUINTEGER>(fraction);
    return digits > 0;
}

// A date, a time of day, or both separated by one blank.
bool parse_moment(std::string_view s, moment &m)
{
    s = trim_blanks(s);
    std::string_view rest = s;
    if (parse_date(rest, m.ts)) {
        m.has_date = true;
        if (rest.empty())
            return true;
        if (!expect(rest, ' '))
            return false;
    } else {
        rest = s;
    }
    m.has_time = parse_time(rest, m);
    return m.has_time && rest.empty();
}

// The moment of a date, time, timestamp or text cell; 22008 for a text that
// is none.
SQLRETURN moment_of(conversion &cv, moment &m)
{
    const kivc_value &v = *cv.value;
    m = moment{};
    switch (v.kind) {
    case KIVC_KIND_DATE:
        m.ts.year = v.value.date.year;
        m.ts.month = v.value.date.month;
        m.ts.day = v.value.date.day;
        m.has_date = true;
        return SQL_SUCCESS;
    case KIVC_KIND_TIME:
        m.ts.hour = v.value.time.hour;
        m.ts.minute = v.value.time.minute;
        m.ts.second = v.value.time.second;
        m.has_time = true;
        return SQL_SUCCESS;
    case KIVC_KIND_TIMESTAMP:
        m.ts = v.value.timestamp;
        m.has_date = m.has_time = true;
        return SQL_SUCCESS;
    default:
        return parse_moment(cell_text(v), m) ? SQL_SUCCESS : conversion_error(cv, "22008", NOT_DATETIME);
    }
}

bool hex_digit(char c, unsigned &v)
{
    if (c >= '0' && c <= '9')
        v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        v = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", in braces or not, either case.
bool parse_guid(std::string_view s, SQLGUID &g)
{
    s = trim_blanks(s);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36)
        return false;
    unsigned char bytes[16];
    std::size_t at = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i++] != '-')
                return false;
            continue;
        }
        unsigned hi = 0, lo = 0;
        if (!hex_digit(s[i], hi) || !hex_digit(s[i + 1], lo))
            return false;
        bytes[at++] = static_cast<unsigned char>(hi << 4 | lo);
        i += 2;
    }
    g.Data1 = static_cast<SQLUINTEGER>(bytes[0]) << 24 | static_cast<SQLUINTEGER>(bytes[1]) << 16 |
              static_cast<SQLUINTEGER>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<SQLUSMALLINT>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<SQLUSMALLINT>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return true;
}

}  // namespace

// A date, timestamp or text as a date: a time of day other than midnight
// is dropped with 01S07.
SQLRETURN to_date(conversion &cv)
{
    moment m{};
    const SQLRETURN read = moment_of(cv, m);
    if (read != SQL_SUCCESS)
        return read;
    if (!m.has_date)
        return conversion_error(cv, "22008", NOT_DATETIME);
    const SQL_DATE_STRUCT d{m.ts.year, m.ts.month, m.ts.day};
    put_fixed(cv, &d, sizeof d);
    const bool dropped = m.ts.hour || m.ts.minute || m.ts.second || m.ts.fraction || m.fraction_cut;
    return dropped ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

// A time, timestamp or text as a time of day: a fraction of a second is
// dropped with 01S07.
SQLRETURN to_time(conversion &cv)
{
    moment m{};
    const SQLRETURN read = moment_of(cv, m);
    if (read != SQL_SUCCESS)
        return read;
    if (!m.has_time)
        return conversion_error(cv, "22008", NOT_DATETIME);
    const SQL_TIME_STRUCT t{m.ts.hour, m.ts.minute, m.ts.second};
    put_fixed(cv, &t, sizeof t);
    return m.ts.fraction || m.fraction_cut ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

// A timestamp, date (at midnight), time (today) or text as a timestamp.
SQLRETURN to_timestamp(conversion &cv)
{
    moment m{};
    const SQLRETURN read = moment_of(cv, m);
    if (read != SQL_SUCCESS)
        return read;
    if (!m.has_date) {
        m.ts.year = static_cast<SQLSMALLINT>(current_year());
        m.ts.month = static_cast<SQLUSMALLINT>(current_month());
        m.ts.day = static_cast<SQLUSMALLINT>(current_day());
    }
    put_fixed(cv, &m.ts, sizeof m.ts);
    return m.fraction_cut ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

// A GUID cell as a GUID: its 16 bytes.
SQLRETURN guid_from_guid(conversion &cv)
{
    return put_fixed(cv, &cv.value->value.guid, sizeof(SQLGUID));
}

// A GUID's text as a GUID; 22018 for any other text.
SQLRETURN guid_from_text(conversion &cv)
{
    SQLGUID g{};
    if (!parse_guid(cell_text(*cv.value), g))
        return conversion_error(cv, "22018", INVALID_CHARACTER);
    return put_fixed(cv, &g, sizeof g);
}

}  // namespace kivc_convert
