// Cached cells to integer, bit, floating-point and numeric targets.
//
// Serves SQLGetData.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "convert_internal.h"
#include "qmextra.h"

namespace kivc_convert {

namespace {

// A cell's value as a number: exact when `integer` holds its integer part
// (then `fraction` tells whether a fraction was dropped), else only `real`,
// which is always the nearest double.
struct number {
    bool exact;
    __int128 integer;
    double real;
    bool fraction;
};

number exact_number(__int128 i)
{
    return {true, i, static_cast<double>(i), false};
}

// A decimal integer with an optional fraction ("-12", "+3.50"): its integer
// part exactly when it has at most 38 digits.
bool decimal_integer(std::string_view s, number &n)
{
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+'))
        s.remove_prefix(1);
    const std::size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view part = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
    if ((whole.empty() && part.empty()) || whole.size() > 38)
        return false;
    __int128 m = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return false;
        m = m * 10 + (c - '0');
    }
    bool fraction = false;
    for (char c : part) {
        if (c < '0' || c > '9')
            return false;
        fraction = fraction || c != '0';
    }
    n.exact = true;
    n.integer = negative ? -m : m;
    n.fraction = fraction;
    return true;
}

// The number a text cell holds, read in the C locale's form whatever the
// application's: 22018 for a text that is no number, 22003 for one beyond a
// double.
SQLRETURN text_number(conversion &cv, number &n)
{
    std::string_view s = trim_blanks(cell_text(*cv.value));
    n = number{};
    const bool integer = decimal_integer(s, n);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    const std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), n.real);
    if (r.ec == std::errc::result_out_of_range && !integer)
        return conversion_error(cv, "22003", OUT_OF_RANGE);
    if ((r.ec != std::errc{} || r.ptr != s.data() + s.size()) && !integer)
        return conversion_error(cv, "22018", INVALID_CHARACTER);
    return SQL_SUCCESS;
}

// The number a cell of a number kind holds.
SQLRETURN number_of(conversion &cv, number &n)
{
    const kivc_value &v = *cv.value;
    switch (v.kind) {
    case KIVC_KIND_INTEGER:
    case KIVC_KIND_BIT: n = exact_number(v.value.integer); return SQL_SUCCESS;
    case KIVC_KIND_BIGINT: n = exact_number(v.value.bigint); return SQL_SUCCESS;
    case KIVC_KIND_REAL: n = {false, 0, v.value.real, false}; return SQL_SUCCESS;
    case KIVC_KIND_NUMERIC: {
        SQLBIGINT i = 0;
        const int flags = numeric_to_bigint(&v.value.numeric, &i);
        n = {!(flags & QMX_OVERFLOW), i, 0, (flags & QMX_FRACTION) != 0};
        numeric_to_double(&v.value.numeric, &n.real);
        return SQL_SUCCESS;
    }
    default: return text_number(cv, n);
    }
}

// n into the integer target: truncated toward zero (01S07 when that dropped
// a fraction), 22003 outside the target's range (NaN included).
SQLRETURN store_integer(conversion &cv, const number &n)
{
    const target_type &t = *cv.target;
    __int128 value = n.integer;
    bool fraction = n.fraction;
    if (!n.exact) {
        const double whole = std::trunc(n.real);
        const double below = static_cast<double>(t.max) + 1.0;  // exact: 2^8k, or 2^(8k-1)
        if (!(whole >= static_cast<double>(t.min) && whole < below))
            return conversion_error(cv, "22003", OUT_OF_RANGE);
        value = static_cast<__int128>(whole);
        fraction = whole != n.real;
    }
    if (value < t.min || value > t.max)
        return conversion_error(cv, "22003", OUT_OF_RANGE);
    unsigned char bytes[8];
    const auto bits = static_cast<unsigned long long>(value);
    std::memcpy(bytes, &bits, sizeof bytes);  // the low bytes first on this host
    put_fixed(cv, bytes, t.size);
    return fraction ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

}  // namespace

// Any number kind as an integer of the target's width.
SQLRETURN to_integer(conversion &cv)
{
    number n{};
    const SQLRETURN read = number_of(cv, n);
    return read != SQL_SUCCESS ? read : store_integer(cv, n);
}

// A single-field interval as an integer: its field with its sign.
SQLRETURN integer_from_interval(conversion &cv)
{
    std::int64_t field = 0;
    bool fraction = false;
    if (!interval_single_field(cv.value->value.interval, field, fraction))
        return conversion_error(cv, "07006", RESTRICTED);
    number n = exact_number(field);
    n.fraction = fraction;
    return store_integer(cv, n);
}

// Any number kind as a double or, range-checked, a float.
SQLRETURN to_real(conversion &cv)
{
    number n{};
    const SQLRETURN read = number_of(cv, n);
    if (read != SQL_SUCCESS)
        return read;
    const double x = n.exact && !n.fraction ? static_cast<double>(n.integer) : n.real;
    if (cv.target->size == sizeof(double))
        return put_fixed(cv, &x, sizeof x);
    if (std::isfinite(x) && std::fabs(x) > FLT_MAX)
        return conversion_error(cv, "22003", OUT_OF_RANGE);
    const float f = static_cast<float>(x);
    return put_fixed(cv, &f, sizeof f);
}

// Any number kind as a bit: 0 and 1 as they are, a value between them or
// below 2 truncated with 01S07, anything else 22003.
SQLRETURN to_bit(conversion &cv)
{
    number n{};
    const SQLRETURN read = number_of(cv, n);
    if (read != SQL_SUCCESS)
        return read;
    if (n.exact && !n.fraction) {
        if (n.integer != 0 && n.integer != 1)
            return conversion_error(cv, "22003", OUT_OF_RANGE);
        const unsigned char bit = n.integer == 1;
        return put_fixed(cv, &bit, 1);
    }
    if (!(n.real >= 0 && n.real < 2))
        return conversion_error(cv, "22003", OUT_OF_RANGE);
    const unsigned char bit = n.real >= 1;
    put_fixed(cv, &bit, 1);
    return n.real == 0 || n.real == 1 ? SQL_SUCCESS : conversion_warning(cv, "01S07", FRACTION);
}

// Any number kind as a numeric of the target's precision and scale: a
// numeric cell copied, the others scaled exactly (a double at its shortest
// text); 22003 when it does not fit, 01S07 when digits were dropped.
SQLRETURN to_numeric(conversion &cv)
{
    const kivc_value &v = *cv.value;
    if (v.kind == KIVC_KIND_NUMERIC)
        return put_fixed(cv, &v.value.numeric, sizeof v.value.numeric);
    number n{};
    const SQLRETURN read = number_of(cv, n);
    if (read != SQL_SUCCESS)
        return read;
    SQL_NUMERIC_STRUCT out{};
    const bool whole = n.exact && !n.fraction && n.integer >= INT64_MIN && n.integer <= INT64_MAX;
    const int flags = whole ? bigint_to_numeric(static_cast<SQLBIGINT>(n.integer), &out, cv.precision, cv.scale)
                            : double_to_numeric(n.real, &out, cv.precision, cv.scale);
    if (flags & QMX_OVERFLOW)
        return conversion_error(cv, "22003", OUT_OF_RANGE);
    put_fixed(cv, &out, sizeof out);
    return flags & QMX_FRACTION ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

// A single-field interval as a numeric of its field (a fraction of a second
// dropped with 01S07).
SQLRETURN numeric_from_interval(conversion &cv)
{
    std::int64_t field = 0;
    bool fraction = false;
    if (!interval_single_field(cv.value->value.interval, field, fraction))
        return conversion_error(cv, "07006", RESTRICTED);
    SQL_NUMERIC_STRUCT out{};
    const int flags = bigint_to_numeric(field, &out, cv.precision, cv.scale);
    if (flags & QMX_OVERFLOW)
        return conversion_error(cv, "22003", OUT_OF_RANGE);
    put_fixed(cv, &out, sizeof out);
    return fraction || (flags & QMX_FRACTION) ? conversion_warning(cv, "01S07", FRACTION) : SQL_SUCCESS;
}

}  // namespace kivc_convert
