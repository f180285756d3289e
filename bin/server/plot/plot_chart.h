// Drawing the graph: a palette PNG of the counted CONNECT lines, 24 bars (one
// per hour of the day) or 1440 one-pixel columns (one per minute), with axes
// and labels, drawn by libgd with its built-in fonts.
#pragma once

#include "plot_trail.h"

#include <string>

inline constexpr std::size_t PLOT_IMAGE_LIMIT = 63999;  // the most the HTTP process sends

enum class plot_unit { hours, minutes };

// Where the columns lie, so that a reader of the image can find them.
struct plot_layout {
    int columns;     // 24 or 1440
    int bar_width;   // pixels of one column's bar
    int bar_step;    // from one column's left edge to the next one's
    static constexpr int left = 56;         // the value axis and its labels
    static constexpr int right = 16;
    static constexpr int top = 32;          // the title
    static constexpr int plot_height = 200; // the tallest bar
    static constexpr int bottom = 40;       // the time axis and its labels

    int width() const { return left + columns * bar_step + right; }
    int height() const { return top + plot_height + bottom; }
    int column_left(int column) const { return left + column * bar_step + (bar_step - bar_width) / 2; }
    int baseline() const { return top + plot_height; }  // the first row below the bars
};

plot_layout plot_layout_of(plot_unit unit);

// The bars' colour, red, green, blue.
inline constexpr int PLOT_BAR_RGB[3] = {0x33, 0x66, 0xcc};

// Draws the chart of counts for unit, titled with title, as PNG bytes in
// *png: false with *error set when libgd fails.
bool plot_chart_png(const plot_counts &counts, plot_unit unit, const std::string &title, std::string *png,
                    std::string *error);
