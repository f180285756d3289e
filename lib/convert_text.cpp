// Cached cells to character and binary targets, piece by piece.
//
// Serves SQLGetData.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert_internal.h"
#include "kiv_text.h"
#include "qmextra.h"

namespace kivc_convert {

namespace {

// Room for the longest text of a fixed-size value: a numeric with 127
// leading or 128 appended zeros and 39 digits.
constexpr std::size_t VALUE_TEXT_BYTES = 256;

// The next piece of a value as text: `whole` is what the cell holds of it,
// `full` its full length (SQL_NO_TOTAL: unknown) and `cut` whether the cell
// holds less than the value. The length out is what remains from the offset.
SQLRETURN put_text_piece(conversion &cv, std::string_view whole, SQLLEN full, bool cut)
{
    kivc_value &v = *cv.value;
    const auto offset = static_cast<std::size_t>(v.offset);
    if (offset > 0 && offset >= whole.size())
        return SQL_NO_DATA;
    const std::string piece(whole.substr(offset < whole.size() ? offset : whole.size()));
    SQLLEN copied_length = 0;
    const bool short_buffer = copy_str_bufferl(static_cast<char *>(cv.buffer), cv.buffer_length, &copied_length,
                                               piece.c_str()) == 1;
    if (cv.length)
        *cv.length = full == SQL_NO_TOTAL ? SQL_NO_TOTAL : full - static_cast<SQLLEN>(offset);
    if (cv.buffer && cv.buffer_length > 0)
        v.offset += short_buffer ? cv.buffer_length - 1 : static_cast<SQLLEN>(piece.size());
    return short_buffer || cut ? conversion_warning(cv, "01004", TRUNCATED) : SQL_SUCCESS;
}

// The next piece of a value as bytes, as put_text_piece without a terminator.
SQLRETURN put_binary_piece(conversion &cv, std::string_view whole, SQLLEN full, bool cut)
{
    kivc_value &v = *cv.value;
    const auto offset = static_cast<std::size_t>(v.offset);
    if (offset > 0 && offset >= whole.size())
        return SQL_NO_DATA;
    const std::string_view rest = whole.substr(offset < whole.size() ? offset : whole.size());
    const std::size_t room = cv.buffer && cv.buffer_length > 0 ? static_cast<std::size_t>(cv.buffer_length) : 0;
    const std::size_t copied = rest.size() < room ? rest.size() : room;
    if (copied > 0)
        std::memcpy(cv.buffer, rest.data(), copied);
    if (cv.length)
        *cv.length = full == SQL_NO_TOTAL ? SQL_NO_TOTAL : full - static_cast<SQLLEN>(offset);
    v.offset += static_cast<SQLLEN>(copied);
    return copied < rest.size() || cut ? conversion_warning(cv, "01004", TRUNCATED) : SQL_SUCCESS;
}

template <typename T>
std::size_t number_text(T x, char *out, std::size_t size)
{
    const std::to_chars_result r = std::to_chars(out, out + size - 1, x);
    *r.ptr = '\0';
    return static_cast<std::size_t>(r.ptr - out);
}

// ".fffffffff" without trailing zeros, "" for none.
void fraction_text(SQLUINTEGER fraction, char (&out)[12])
{
    out[0] = '\0';
    if (fraction == 0)
        return;
    int digits = 9;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    std::snprintf(out, sizeof out, ".%0*u", digits, static_cast<unsigned>(fraction));
}

// The text of a fixed-size value, in the form the drivers behind give: a
// real's shortest text that reads back as the same value (a FLOAT cell's as
// a float's), a timestamp's fraction kept, a GUID in lower case.
std::size_t value_text(const kivc_value &v, char *out, std::size_t size)
{
    const auto &x = v.value;
    int n = 0;
    switch (v.kind) {
    case KIVC_KIND_INTEGER:
    case KIVC_KIND_BIT: return number_text(x.integer, out, size);
    case KIVC_KIND_BIGINT: return number_text(x.bigint, out, size);
    case KIVC_KIND_REAL:
        return v.c_type == SQL_C_FLOAT ? number_text(static_cast<float>(x.real), out, size)
                                       : number_text(x.real, out, size);
    case KIVC_KIND_DATE: n = std::snprintf(out, size, "%04d-%02u-%02u", x.date.year, x.date.month, x.date.day); break;
    case KIVC_KIND_TIME: n = std::snprintf(out, size, "%02u:%02u:%02u", x.time.hour, x.time.minute, x.time.second); break;
    case KIVC_KIND_TIMESTAMP: {
        const SQL_TIMESTAMP_STRUCT &t = x.timestamp;
        char f[12];
        fraction_text(t.fraction, f);
        n = std::snprintf(out, size, "%04d-%02u-%02u %02u:%02u:%02u%s", t.year, t.month, t.day, t.hour, t.minute,
                          t.second, f);
        break;
    }
    case KIVC_KIND_NUMERIC: {
        SQLLEN full = 0;
        numeric_to_string(&x.numeric, out, static_cast<SQLLEN>(size), &full);
        return std::strlen(out);
    }
    case KIVC_KIND_YEAR_MONTH:
    case KIVC_KIND_DAY_TIME: n = interval_as_text(&x.interval, out, static_cast<SQLLEN>(size)); break;
    case KIVC_KIND_GUID: {
        const SQLGUID &g = x.guid;
        n = std::snprintf(out, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                          g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                          g.Data4[7]);
        break;
    }
    default: break;
    }
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return std::strlen(out);
}

// The bytes of a fixed-size value's own form: the cell's C type's size.
std::string_view value_bytes(const kivc_value &v, std::int16_t &small, float &narrow)
{
    const auto *p = reinterpret_cast<const char *>(&v.value);
    switch (v.c_type) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT:
        small = static_cast<std::int16_t>(v.value.integer);
        return {reinterpret_cast<const char *>(&small), 1};
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
        small = static_cast<std::int16_t>(v.value.integer);
        return {reinterpret_cast<const char *>(&small), 2};
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: return {p, 4};
    case SQL_C_FLOAT:
        narrow = static_cast<float>(v.value.real);
        return {reinterpret_cast<const char *>(&narrow), 4};
    case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT: return {p, 8};
    case SQL_C_DATE: case SQL_C_TYPE_DATE: case SQL_C_TIME: case SQL_C_TYPE_TIME: return {p, 6};
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: case SQL_C_GUID: return {p, 16};
    case SQL_C_NUMERIC: return {p, 19};
    default: return {p, sizeof(SQL_INTERVAL_STRUCT)};
    }
}

}  // namespace

// A text cell as characters: the cell's own text, continued from the offset.
SQLRETURN text_from_text(conversion &cv)
{
    const std::string_view text = cell_text(*cv.value);
    return put_text_piece(cv, text, cell_full_length(*cv.value, text.size()), cell_cut(*cv.value, text.size()));
}

// A binary cell as characters: two upper-case hexadecimal digits a byte; the
// offset counts digits.
SQLRETURN text_from_binary(conversion &cv)
{
    const std::string_view bytes = cell_binary(*cv.value);
    std::string hex(2 * bytes.size() + 1, '\0');
    hex.resize(string_asc_to_hex(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), hex.data()));
    const SQLLEN full = cell_full_length(*cv.value, bytes.size());
    return put_text_piece(cv, hex, full == SQL_NO_TOTAL ? full : 2 * full, cell_cut(*cv.value, bytes.size()));
}

// Any fixed-size value as characters: its text, continued from the offset.
SQLRETURN text_from_value(conversion &cv)
{
    char text[VALUE_TEXT_BYTES];
    const std::size_t n = value_text(*cv.value, text, sizeof text);
    return put_text_piece(cv, {text, n}, static_cast<SQLLEN>(n), false);
}

// A text or binary cell as bytes: the cell's own bytes (a text's without its
// terminator), continued from the offset.
SQLRETURN binary_from_cell(conversion &cv)
{
    const std::string_view bytes = cv.value->kind == KIVC_KIND_TEXT ? cell_text(*cv.value) : cell_binary(*cv.value);
    return put_binary_piece(cv, bytes, cell_full_length(*cv.value, bytes.size()), cell_cut(*cv.value, bytes.size()));
}

// A fixed-size value as bytes: its own form at its C type's size.
SQLRETURN binary_from_value(conversion &cv)
{
    std::int16_t small = 0;
    float narrow = 0;
    const std::string_view bytes = value_bytes(*cv.value, small, narrow);
    return put_binary_piece(cv, bytes, static_cast<SQLLEN>(bytes.size()), false);
}

}  // namespace kivc_convert
