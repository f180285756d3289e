// REAL and DOUBLE values on the wire of the typed calls: decimal text in
// 40-byte cells, "%*.*e" at width 30 and precision 15 (a float widened to
// double first), NUL-terminated, the rest of the cell zero; cell k of a block
// starts at byte 40k. Both halves read a cell with the standard decimal
// conversion, never past its 40 bytes, terminated or not.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace text_cells {

inline constexpr int CELL_BYTES = 40;

inline void format_cell(char *cell, double value)
{
    std::memset(cell, 0, CELL_BYTES);
    std::snprintf(cell, CELL_BYTES, "%*.*e", 30, 15, value);
}

// Reads the first min(bytes, 40) bytes of cell; none or empty reads as 0.
inline double parse_cell(const char *cell, std::size_t bytes)
{
    char text[CELL_BYTES + 1] = {};
    if (bytes > static_cast<std::size_t>(CELL_BYTES))
        bytes = CELL_BYTES;
    if (cell && bytes > 0)
        std::memcpy(text, cell, bytes);
    return std::strtod(text, nullptr);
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
