// REAL and DOUBLE values on the wire of the typed calls: decimal text in
// 40-byte cells, "%*.*e" at width 30 and precision 15 (a float widened to
// double first), NUL-terminated, the rest of the cell zero; cell k of a block
// starts at byte 40k. Both halves read a cell with the standard decimal
// conversion, never past its 40 bytes, terminated or not.
//
// Both directions are independent of the locale: the client runs inside an
// application whose LC_NUMERIC may well write a decimal comma, and a cell
// always carries a point.
#pragma once

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace text_cells {

inline constexpr int CELL_BYTES = 40;

inline constexpr int CELL_WIDTH = 30, CELL_PRECISION = 15;

inline void format_cell(char *cell, double value)
{
    std::memset(cell, 0, CELL_BYTES);
    char text[CELL_BYTES];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific, CELL_PRECISION);
    const auto n = r.ec == std::errc() ? static_cast<int>(r.ptr - text) : 0;
    // Right-aligned in the field width, as "%*.*e" aligns it.
    const int pad = n < CELL_WIDTH ? CELL_WIDTH - n : 0;
    std::memset(cell, ' ', static_cast<std::size_t>(pad));
    std::memcpy(cell + pad, text, static_cast<std::size_t>(n));
}

// Reads the first min(bytes, 40) bytes of cell; none or empty reads as 0.
inline double parse_cell(const char *cell, std::size_t bytes)
{
    char text[CELL_BYTES + 1] = {};
    if (bytes > static_cast<std::size_t>(CELL_BYTES))
        bytes = CELL_BYTES;
    if (cell && bytes > 0)
        std::memcpy(text, cell, bytes);
    const char *at = text;
    const char *end = text + strnlen(text, CELL_BYTES);
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n'))
        ++at;
    if (at < end && *at == '+')
        ++at;
    double value = 0;
    const std::from_chars_result r = std::from_chars(at, end, value);
    // Out of range reads as the infinity or zero of its sign, as strtod reads it.
    if (r.ec == std::errc::result_out_of_range) {
        const bool negative = *at == '-';
        const char *e = std::strpbrk(at, "eE");
        const bool big = e && e[1] != '-';
        return big ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
    }
    return r.ec == std::errc() ? value : 0.0;
}

// Narrowing that stays defined: out of range gives an infinity of its sign.
inline float narrow_to_float(double value)
{
    if (std::isnan(value))
        return static_cast<float>(value);
    if (value > FLT_MAX)
        return HUGE_VALF;
    if (value < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(value);
}

}  // namespace text_cells
