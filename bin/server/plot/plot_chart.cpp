/*
 * Turns one set of counts into PNG bytes, per hour or per minute. The layout for the unit fixes
 * every position, and the tallest column sets the scale that the bars and the axis labels share.
 * The value axis and its grid go onto the image first, the bars over them, then the time axis and
 * the heading. The finished image is encoded in memory and copied to the caller's string, so no
 * file is touched here.
 */
#include "plot_chart.h"

#include <gd.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct image_deleter {
    void operator()(gdImage *image) const { gdImageDestroy(image); }
};
using image_ptr = std::unique_ptr<gdImage, image_deleter>;

struct png_deleter {
    void operator()(void *bytes) const { gdFree(bytes); }
};

constexpr int png_level = 9;

// x and y are the top left corner of the text. libgd takes a non-const pointer but only reads the
// characters, which is why the const can be cast away.
void text(gdImage *image, gdFont *font, int x, int y, const std::string &s, int colour)
{
    gdImageString(image, font, x, y, reinterpret_cast<unsigned char *>(const_cast<char *>(s.c_str())), colour);
}

// Colour indexes of one image; they mean nothing in another.
struct palette {
    int background, ink, grid, bar;
};

palette make_palette(gdImage *image)
{
    palette p{};
    p.background = gdImageColorAllocate(image, 0xff, 0xff, 0xff);  // the first colour fills the image
    p.ink = gdImageColorAllocate(image, 0x20, 0x20, 0x20);
    p.grid = gdImageColorAllocate(image, 0xdd, 0xdd, 0xdd);
    p.bar = gdImageColorAllocate(image, PLOT_BAR_RGB[0], PLOT_BAR_RGB[1], PLOT_BAR_RGB[2]);
    return p;
}

// The value axis: 0, the top and, when it is a whole number, half of it,
// with grid lines.
void value_axis(gdImage *image, const plot_layout &l, const palette &p, unsigned top_value)
{
    gdFont *font = gdFontGetSmall();
    for (const int part : {0, 1, 2}) {
        if (part == 1 && top_value % 2 != 0)
            continue;
        // Parts 0, 1 and 2 lie at rows 232, 132 and 32. A top of 10 is labelled 0, 5, 10; a top of
        // 5 only 0 and 5.
        const int y = l.baseline() - part * l.plot_height / 2;
        if (part > 0)
            gdImageLine(image, l.left, y, l.width() - l.right, y, p.grid);
        const std::string label = std::to_string(static_cast<unsigned long long>(top_value) * part / 2);
        // Right-aligned: the label's width is taken off, so every label ends 6 pixels left of the
        // plot area.
        text(image, font, l.left - 6 - font->w * static_cast<int>(label.size()), y - font->h / 2, label, p.ink);
    }
    gdImageLine(image, l.left - 1, l.top, l.left - 1, l.baseline(), p.ink);
    gdImageLine(image, l.left - 1, l.baseline(), l.width() - l.right, l.baseline(), p.ink);
}

// The time axis: every hour's number under its bar or its first minute.
void time_axis(gdImage *image, const plot_layout &l, const palette &p, plot_unit unit)
{
    gdFont *font = gdFontGetSmall();
    const int per_hour = unit == plot_unit::hours ? 1 : 60;
    for (int hour = 0; hour < PLOT_HOURS; ++hour) {
        const int x = l.column_left(hour * per_hour);
        const std::string label = std::to_string(hour);
        const int centre = unit == plot_unit::hours ? x + l.bar_width / 2 : x;
        gdImageLine(image, centre, l.baseline(), centre, l.baseline() + 3, p.ink);
        text(image, font, centre - font->w * static_cast<int>(label.size()) / 2, l.baseline() + 5, label, p.ink);
    }
    const std::string caption = unit == plot_unit::hours ? "hour of the day" : "minute of the day (hours marked)";
    text(image, font, l.left, l.baseline() + 5 + font->h + 4, caption, p.ink);
}

}  // namespace

// The hours chart is 56 + 24 * 24 + 16 = 648 pixels wide, the minutes chart 56 + 1440 + 16 = 1512.
plot_layout plot_layout_of(plot_unit unit)
{
    if (unit == plot_unit::hours)
        return plot_layout{PLOT_HOURS, 18, 24};
    return plot_layout{PLOT_MINUTES, 1, 1};
}

bool plot_chart_png(const plot_counts &counts, plot_unit unit, const std::string &title, std::string *png,
                    std::string *error)
{
    const plot_layout l = plot_layout_of(unit);
    image_ptr image(gdImageCreate(l.width(), l.height()));
    if (!image) {
        *error = "cannot make an image";
        return false;
    }
    const palette p = make_palette(image.get());
    const unsigned *values = unit == plot_unit::hours ? counts.hours.data() : counts.minutes.data();
    // At least 1, so an empty trail does not divide by zero below and gets an axis from 0 to 1.
    const unsigned top_value = std::max(1u, *std::max_element(values, values + l.columns));

    value_axis(image.get(), l, p, top_value);
    for (int column = 0; column < l.columns; ++column) {
        if (values[column] == 0)
            continue;
        // Scaled in 64 bits, since a large count times 200 could overflow 32. With a top of 8, a
        // count of 3 gives 75 rows; 1 against 1000 would round to 0, so it is raised to 1 and
        // stays visible.
        const int h = std::max(1, static_cast<int>(static_cast<unsigned long long>(values[column]) * l.plot_height /
                                                   top_value));
        const int x = l.column_left(column);
        // Both corners are inclusive, hence the - 1 on the right and at the bottom; the bar stops
        // just above the axis line.
        gdImageFilledRectangle(image.get(), x, l.baseline() - h, x + l.bar_width - 1, l.baseline() - 1, p.bar);
    }
    time_axis(image.get(), l, p, unit);
    std::string heading = (unit == plot_unit::hours ? "Connections per hour - " : "Connections per minute - ") + title;
    gdFont *font = gdFontGetSmall();
    // Cut to whole characters that fit between margins of 8 pixels, so a long file name cannot run
    // off the image.
    heading.resize(std::min<std::size_t>(heading.size(), static_cast<std::size_t>((l.width() - 16) / font->w)));
    text(image.get(), font, 8, 10, heading, p.ink);

    int size = 0;
    // The buffer is libgd's and must go back through gdFree, so the bytes are copied out before it
    // is released.
    std::unique_ptr<void, png_deleter> bytes(gdImagePngPtrEx(image.get(), &size, png_level));
    if (!bytes || size <= 0) {
        *error = "cannot encode the image";
        return false;
    }
    png->assign(static_cast<const char *>(bytes.get()), static_cast<std::size_t>(size));
    return true;
}
