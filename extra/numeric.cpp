// SQL_NUMERIC_STRUCT values: exact arithmetic on the 16 value bytes as one
// unsigned 128-bit magnitude.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "qmextra.h"

namespace {

using u128 = unsigned __int128;

constexpr int MAX_POW10 = 38;  // 10^38 < 2^128 < 10^39
constexpr int MAX_DIGITS = 39;

u128 pow10(int k)
{
    u128 p = 1;
    for (int i = 0; i < k; ++i)
        p *= 10;
    return p;
}

u128 magnitude_of(const SQL_NUMERIC_STRUCT &n)
{
    u128 m = 0;
    for (int i = 15; i >= 0; --i)
        m = (m << 8) | n.val[i];
    return m;
}

// m x 10^k; false when the product reaches 2^128.
bool scale_up(u128 &m, int k)
{
    if (m == 0)
        return true;
    if (k > MAX_POW10)
        return false;
    const u128 p = pow10(k);
    if (m > std::numeric_limits<u128>::max() / p)
        return false;
    m *= p;
    return true;
}

// m / 10^k rounded half away from zero (round) or toward zero; reports
// whether non-zero digits were dropped.
bool scale_down(u128 &m, int k, bool round)
{
    if (k <= 0 || m == 0)
        return false;
    if (k > MAX_POW10) {
        m = 0;  // m < 10^39, so even 10^39 / 2 is beyond it
        return true;
    }
    const u128 p = pow10(k);
    const u128 rest = m % p;
    m /= p;
    if (round && rest >= p - rest)  // rest >= p / 2 without losing the odd half
        ++m;
    return rest != 0;
}

// The integer part of the numeric's magnitude and whether a fraction was dropped.
int integer_part(const SQL_NUMERIC_STRUCT &n, u128 &m)
{
    m = magnitude_of(n);
    if (n.scale >= 0)
        return scale_down(m, n.scale, false) ? QMX_FRACTION : QMX_OK;
    return scale_up(m, -n.scale) ? QMX_OK : QMX_OVERFLOW;
}

// Magnitude and sign into a signed range whose most negative value is -(limit + 1).
template <typename T>
int signed_part(const SQL_NUMERIC_STRUCT *n, T *out)
{
    if (!n || !out)
        return QMX_OVERFLOW;
    u128 m = 0;
    const int flags = integer_part(*n, m);
    if (flags & QMX_OVERFLOW)
        return flags;
    const u128 limit = static_cast<u128>(std::numeric_limits<T>::max());
    const bool negative = n->sign == 0;
    if (m > limit + (negative ? 1 : 0))
        return QMX_OVERFLOW;
    // Unsigned negation keeps the most negative value without overflow.
    using U = std::make_unsigned_t<T>;
    const U bits = negative ? static_cast<U>(U{0} - static_cast<U>(m)) : static_cast<U>(m);
    *out = static_cast<T>(bits);
    return flags;
}

int digits_of(u128 m, char *out)
{
    char reversed[MAX_DIGITS];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    for (int i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    out[count] = '\0';
    return count;
}

int store(u128 m, bool negative, SQLSMALLINT precision, int scale, int flags, SQL_NUMERIC_STRUCT *out)
{
    if (!out)
        return QMX_OVERFLOW;
    std::memset(out, 0, sizeof *out);
    out->precision = static_cast<SQLCHAR>(precision >= 1 && precision <= MAX_POW10 ? precision : MAX_POW10);
    out->scale = static_cast<SQLSCHAR>(scale);
    out->sign = negative && m != 0 ? 0 : 1;
    for (int i = 0; i < 16; ++i) {
        out->val[i] = static_cast<SQLCHAR>(m & 0xff);
        m >>= 8;
    }
    return flags;
}

// magnitude x 10^shift, rounded, into out with the caller's scale.
int make_numeric(u128 m, int shift, bool negative, SQLSMALLINT precision, SQLSMALLINT scale, SQL_NUMERIC_STRUCT *out)
{
    if (scale < -128 || scale > 127)
        return QMX_OVERFLOW;
    int flags = QMX_OK;
    if (shift >= 0) {
        if (!scale_up(m, shift))
            return QMX_OVERFLOW;
    } else if (scale_down(m, -shift, true)) {
        flags |= QMX_FRACTION;
    }
    return store(m, negative, precision, scale, flags, out);
}

u128 magnitude_of(std::int64_t v)
{
    return v < 0 ? static_cast<u128>(0 - static_cast<std::uint64_t>(v)) : static_cast<u128>(v);
}

}  // namespace

extern "C" int numeric_to_string(const SQL_NUMERIC_STRUCT *numeric, char *target, SQLLEN buffer_length,
                                 SQLLEN *full_length)
{
    if (!numeric)
        return -1;
    // Sign, "0.", 127 leading zeros or 128 appended ones, 39 digits, terminator.
    char text[1 + 2 + 128 + MAX_DIGITS + 1];
    char digits[MAX_DIGITS + 1];
    const u128 m = magnitude_of(*numeric);
    int count = digits_of(m, digits);
    char *p = text;
    if (numeric->sign == 0 && m != 0)
        *p++ = '-';
    const int scale = numeric->scale;
    if (m == 0 && scale <= 0) {
        *p++ = '0';
    } else if (scale <= 0) {
        std::memcpy(p, digits, static_cast<std::size_t>(count));
        p += count;
        for (int i = 0; i < -scale; ++i)
            *p++ = '0';
    } else if (count > scale) {
        std::memcpy(p, digits, static_cast<std::size_t>(count - scale));
        p += count - scale;
        *p++ = '.';
        std::memcpy(p, digits + count - scale, static_cast<std::size_t>(scale));
        p += scale;
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < scale - count; ++i)
            *p++ = '0';
        std::memcpy(p, digits, static_cast<std::size_t>(count));
        p += count;
    }
    *p = '\0';
    return copy_str_bufferl(target, buffer_length, full_length, text);
}

extern "C" int numeric_to_int(const SQL_NUMERIC_STRUCT *numeric, SQLINTEGER *out)
{
    return signed_part(numeric, out);
}

extern "C" int numeric_to_bigint(const SQL_NUMERIC_STRUCT *numeric, SQLBIGINT *out)
{
    return signed_part(numeric, out);
}

extern "C" int numeric_to_double(const SQL_NUMERIC_STRUCT *numeric, double *out)
{
    if (!numeric || !out)
        return QMX_OVERFLOW;
    // The decimal text "digits e -scale" read back gives the correctly rounded double.
    char text[MAX_DIGITS + 8];
    const int count = digits_of(magnitude_of(*numeric), text + 1);
    text[0] = numeric->sign == 0 ? '-' : '+';
    const char *begin = numeric->sign == 0 ? text : text + 1;
    char *end = text + 1 + count;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, -static_cast<int>(numeric->scale)).ptr;
    double value = 0;
    std::from_chars(begin, end, value);
    *out = value == 0 ? 0.0 : value;
    return QMX_OK;
}

extern "C" int int_to_numeric(SQLINTEGER value, SQL_NUMERIC_STRUCT *out, SQLSMALLINT precision, SQLSMALLINT scale)
{
    return make_numeric(magnitude_of(static_cast<std::int64_t>(value)), scale, value < 0, precision, scale, out);
}

extern "C" int bigint_to_numeric(SQLBIGINT value, SQL_NUMERIC_STRUCT *out, SQLSMALLINT precision, SQLSMALLINT scale)
{
    return make_numeric(magnitude_of(static_cast<std::int64_t>(value)), scale, value < 0, precision, scale, out);
}

extern "C" int double_to_numeric(double value, SQL_NUMERIC_STRUCT *out, SQLSMALLINT precision, SQLSMALLINT scale)
{
    if (value != value || value - value != 0)  // NaN or an infinity
        return QMX_OVERFLOW;
    // Shortest round-trip form "d.ddde+x": at most 17 digits, an exponent of
    // at most three.
    char text[32];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value < 0 ? -value : value, std::chars_format::scientific);
    std::uint64_t digits = 0;
    int count = 0;
    const char *p = text;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') {
            digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
            ++count;
        }
    int exponent = 0;
    if (p < r.ptr) {
        const char *e = p + 1;
        if (*e == '+')
            ++e;
        std::from_chars(e, r.ptr, exponent);
    }
    // value = digits x 10^(exponent - count + 1)
    return make_numeric(digits, exponent - count + 1 + scale, value < 0, precision, scale, out);
}
