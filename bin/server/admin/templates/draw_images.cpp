// Draws the images of the administration pages (admin_images.h) and the
// icon into a directory: draw_images DIRECTORY. Run by the build, so that no
// image lies in the sources. Palette images with gd's built-in fonts: the
// output is the same at every run.
#include "admin_images.h"

#include <gd.h>
#include <gdfonts.h>
#include <gdfontmb.h>
#include <gdfontl.h>
#include <gdfontg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace {

// Frees an image with gd's own function. unique_ptr calls the deleter only for a non-null pointer,
// so a failed creation needs no care here.
struct image_deleter {
    void operator()(gdImage *image) const { gdImageDestroy(image); }
};
using image_ptr = std::unique_ptr<gdImage, image_deleter>;

// Closes the stream, and so flushes it, when the owner goes out of scope; fclose must not get
// null, and unique_ptr sees to that.
struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Components run from 0 to 255. They are signed so that mix can go down from a larger value to a
// smaller one.
struct rgb {
    int r, g, b;
};

constexpr rgb band_top{0x2f, 0x5f, 0x9f};
constexpr rgb band_bottom{0x14, 0x2c, 0x52};
constexpr rgb nav_top{0x5f, 0x87, 0xc3};
constexpr rgb nav_bottom{0x2f, 0x57, 0x93};
constexpr rgb selected_top{0xff, 0xb3, 0x47};
constexpr rgb selected_bottom{0xe0, 0x7a, 0x10};
constexpr rgb white{0xff, 0xff, 0xff};
constexpr rgb ink{0x1a, 0x1a, 0x1a};
constexpr rgb rule{0x9f, 0xb3, 0xd1};

int colour(gdImage *image, rgb c)
{
    // Resolve gives the index of the same colour if the palette has it, else adds it, and takes
    // the closest one when the palette is full, so it always yields a usable colour. On a
    // true-colour image, such as the icon, it gives the packed colour.
    return gdImageColorResolve(image, c.r, c.g, c.b);
}

rgb mix(rgb from, rgb to, int step, int steps)
{
    // The last step is steps - 1, so 16 steps reach `to` exactly at step 15: red from 0x2f (47) to
    // 0x14 (20) is 47 at step 0 and 20 at step 15. A single step divides by 1 instead of 0.
    const auto at = [&](int a, int b) { return a + (b - a) * step / (steps > 1 ? steps - 1 : 1); };
    return {at(from.r, to.r), at(from.g, to.g), at(from.b, to.b)};
}

// Rows from top to bottom in colours from `from` to `to`, in at most 16
// shades (a palette holds 256 colours).
void vertical_gradient(gdImage *image, rgb from, rgb to)
{
    const int height = gdImageSY(image);
    for (int y = 0; y < height; ++y) {
        // y stays below height, so the shade runs from 0 to at most 15: in a 22 pixel high button,
        // row 21 gives 336 / 22 = 15. Images less than 16 high skip shades.
        const int shade = y * 16 / height;
        gdImageLine(image, 0, y, gdImageSX(image) - 1, y, colour(image, mix(from, to, shade, 16)));
    }
}

// The label centred, in the largest built-in font that fits (the giant one
// for titles only, so that the buttons share one font).
void centred_label(gdImage *image, std::string_view label, rgb c, int x_shift = 0, bool title = false)
{
    const gdFontPtr fonts[] = {gdFontGetGiant(), gdFontGetLarge(), gdFontGetMediumBold(), gdFontGetSmall()};
    // The small font stays chosen when none passes the test, so a label that is too long is still
    // drawn, though it may run over the edges.
    gdFontPtr font = fonts[3];
    // The fonts are tried from large to small, needing 8 spare pixels across and 2 down. "?" on a
    // 16 x 16 image is narrow enough for the large font, but that is 16 high and needs 18, so
    // medium bold (7 x 13) is taken.
    for (gdFontPtr f : std::span(fonts).subspan(title ? 0 : 1))
        if (static_cast<int>(label.size()) * f->w + 8 <= gdImageSX(image) && f->h + 2 <= gdImageSY(image)) {
            font = f;
            break;
        }
    const int width = static_cast<int>(label.size()) * font->w;
    // The shift moves the text after the font is chosen; the fit test does not count it.
    const int x = (gdImageSX(image) - width) / 2 + x_shift;
    const int y = (gdImageSY(image) - font->h) / 2;
    // gd takes a non-const pointer, hence the copy of the label.
    std::string text(label);
    gdImageString(image, font, x, y, reinterpret_cast<unsigned char *>(text.data()), colour(image, c));
}

void button_face(gdImage *image, rgb top, rgb bottom, std::string_view label, rgb text)
{
    // The gradient covers every pixel, so it must come first; the frame, the light line under the
    // top edge and the label go over it.
    vertical_gradient(image, top, bottom);
    gdImageRectangle(image, 0, 0, gdImageSX(image) - 1, gdImageSY(image) - 1, colour(image, band_bottom));
    gdImageLine(image, 1, 1, gdImageSX(image) - 2, 1, colour(image, mix(top, white, 1, 2)));
    centred_label(image, label, text);
}

// A white background that shows as the page's (the colour is transparent).
void clear_background(gdImage *image)
{
    // Resolving white again later gives this same palette index, so anything drawn in white after
    // this is transparent as well.
    const int background = colour(image, white);
    gdImageFilledRectangle(image, 0, 0, gdImageSX(image) - 1, gdImageSY(image) - 1, background);
    gdImageColorTransparent(image, background);
}

void draw_nav_button(gdImage *image, const admin_image &row)
{
    button_face(image, nav_top, nav_bottom, row.label, white);
}

void draw_nav_selected(gdImage *image, const admin_image &row)
{
    button_face(image, selected_top, selected_bottom, row.label, ink);
}

void draw_button(gdImage *image, const admin_image &row)
{
    button_face(image, {0xee, 0xf2, 0xf8}, {0xc4, 0xd2, 0xe6}, row.label, band_bottom);
}

void draw_add_small(gdImage *image, const admin_image &)
{
    button_face(image, {0x5f, 0xbf, 0x5f}, {0x2f, 0x7f, 0x2f}, "", white);
    const int c = colour(image, white);
    // Two bars, each 2 pixels thick and 10 long, cross in the middle of a 16 x 16 image; the
    // coordinates are fixed, so another size in the table would put the plus off centre.
    gdImageFilledRectangle(image, 7, 3, 8, 12, c);
    gdImageFilledRectangle(image, 3, 7, 12, 8, c);
}

void thick_line(gdImage *image, int x1, int y1, int x2, int y2, int c)
{
    // The thickness is kept in the image and applies to later lines too, so it is set back to 1.
    gdImageSetThickness(image, 2);
    gdImageLine(image, x1, y1, x2, y2, c);
    gdImageSetThickness(image, 1);
}

void draw_tick(gdImage *image, const admin_image &)
{
    clear_background(image);
    const int c = colour(image, {0x1f, 0x8f, 0x1f});
    thick_line(image, 1, 6, 4, 10, c);
    thick_line(image, 4, 10, 10, 1, c);
}

void draw_cross(gdImage *image, const admin_image &)
{
    clear_background(image);
    const int c = colour(image, {0xc0, 0x20, 0x20});
    thick_line(image, 2, 2, 9, 9, c);
    thick_line(image, 9, 2, 2, 9, c);
}

void disc_with_letter(gdImage *image, rgb disc, std::string_view letter)
{
    clear_background(image);
    const int size = gdImageSX(image);
    // One pixel less than the image's width, so that the disc is not cut at the edge; the image is
    // taken to be square.
    gdImageFilledEllipse(image, size / 2, size / 2, size - 1, size - 1, colour(image, disc));
    centred_label(image, letter, white, 1);
}

void draw_help(gdImage *image, const admin_image &)
{
    disc_with_letter(image, nav_bottom, "?");
}

void draw_help_section(gdImage *image, const admin_image &)
{
    disc_with_letter(image, selected_bottom, "?");
}

void draw_note(gdImage *image, const admin_image &)
{
    clear_background(image);
    gdImageFilledRectangle(image, 1, 1, 14, 14, colour(image, {0xff, 0xe8, 0x80}));
    gdImageRectangle(image, 1, 1, 14, 14, colour(image, {0xb0, 0x90, 0x20}));
    centred_label(image, "i", ink, 1);
}

void warning_triangle(gdImage *image, rgb fill)
{
    clear_background(image);
    // The corners are fixed for a 16 x 16 image. The fill goes first, so that the dark outline and
    // the exclamation mark (a bar and a dot) lie over it.
    const gdPoint corners[] = {{7, 1}, {15, 14}, {0, 14}};
    // gd's parameter is not const, but the points are only read.
    gdImageFilledPolygon(image, const_cast<gdPoint *>(corners), 3, colour(image, fill));
    gdImagePolygon(image, const_cast<gdPoint *>(corners), 3, colour(image, {0x80, 0x10, 0x10}));
    const int c = colour(image, ink);
    gdImageFilledRectangle(image, 7, 5, 8, 10, c);
    gdImageFilledRectangle(image, 7, 12, 8, 13, c);
}

void draw_alert(gdImage *image, const admin_image &)
{
    warning_triangle(image, {0xff, 0x30, 0x30});
}

void status_light(gdImage *image, const admin_image &row, rgb light)
{
    button_face(image, {0xee, 0xf2, 0xf8}, {0xc4, 0xd2, 0xe6}, "", ink);
    const int middle = gdImageSY(image) / 2;
    // The light spans about x 7 to 17. The label is moved 9 pixels right to clear it: "Running" in
    // the large font is 56 wide, so on a 100 pixel image it starts at 22 + 9 = 31.
    gdImageFilledEllipse(image, 12, middle, 11, 11, colour(image, light));
    gdImageEllipse(image, 12, middle, 11, 11, colour(image, ink));
    centred_label(image, row.label, band_bottom, 9);
}

void draw_running(gdImage *image, const admin_image &row)
{
    status_light(image, row, {0x2f, 0xbf, 0x2f});
}

void draw_paused(gdImage *image, const admin_image &row)
{
    status_light(image, row, {0xff, 0xb0, 0x20});
}

void draw_splitter(gdImage *image, const admin_image &)
{
    clear_background(image);
    const int middle = gdImageSY(image) / 2;
    // The rule ends 4 pixels short of each side: x 4 to 115 in a 120 pixel wide image.
    gdImageLine(image, 4, middle, gdImageSX(image) - 5, middle, colour(image, rule));
}

void draw_side_band(gdImage *image, const admin_image &)
{
    const int width = gdImageSX(image);
    for (int x = 0; x < width; ++x) {
        // The gradient runs across, with whole columns in one colour, so that the image can repeat
        // downwards without a seam. At 144 pixels wide each of the 16 shades takes 9 columns.
        const int shade = x * 16 / width;
        gdImageLine(image, x, 0, x, gdImageSY(image) - 1,
                    colour(image, mix({0xc8, 0xd6, 0xec}, {0xef, 0xf3, 0xf9}, shade, 16)));
    }
}

void draw_band(gdImage *image, const admin_image &)
{
    vertical_gradient(image, band_top, band_bottom);
}

void draw_band_title(gdImage *image, const admin_image &row)
{
    vertical_gradient(image, band_top, band_bottom);
    // The only label that may use the giant font.
    centred_label(image, row.label, white, 0, true);
}

void draw_maker_link(gdImage *image, const admin_image &row)
{
    vertical_gradient(image, band_top, band_bottom);
    gdImageRectangle(image, 2, 4, gdImageSX(image) - 3, gdImageSY(image) - 5, colour(image, rule));
    centred_label(image, row.label, white);
}

void bar_chart(gdImage *image, const admin_image &row, rgb bars)
{
    clear_background(image);
    const int c = colour(image, bars);
    const int heights[] = {5, 9, 7, 12};
    // Bars 3 pixels wide with a gap of 1, standing on row 15: the first covers x 1 to 3 and the
    // last x 13 to 15. The base line is drawn afterwards, over their feet.
    for (int i = 0; i < 4; ++i)
        gdImageFilledRectangle(image, 1 + i * 4, 15 - heights[i], 3 + i * 4, 15, c);
    gdImageLine(image, 0, 15, 16, 15, colour(image, ink));
    std::string text(row.label);
    // Starting at x 18 in a 24 pixel wide image leaves room for a single letter.
    gdImageString(image, gdFontGetSmall(), 18, 2, reinterpret_cast<unsigned char *>(text.data()), colour(image, ink));
}

void draw_graph_hours(gdImage *image, const admin_image &row)
{
    bar_chart(image, row, nav_bottom);
}

void draw_graph_minutes(gdImage *image, const admin_image &row)
{
    bar_chart(image, row, selected_bottom);
}

void draw_hidden(gdImage *image, const admin_image &)
{
    clear_background(image);
    gdImageFilledEllipse(image, 12, 7, 22, 11, colour(image, white));
    gdImageEllipse(image, 12, 7, 22, 11, colour(image, ink));
    gdImageFilledEllipse(image, 12, 7, 6, 6, colour(image, nav_bottom));
    // Drawn last, so that the stroke crosses the whole eye.
    thick_line(image, 3, 13, 21, 0, colour(image, {0xc0, 0x20, 0x20}));
}

using drawer = void (*)(gdImage *image, const admin_image &row);

// Indexed by image_look.
constexpr drawer drawers[] = {
    draw_nav_button, draw_nav_selected, draw_button, draw_add_small, draw_tick, draw_cross,
    draw_help, draw_help_section, draw_note, draw_alert, draw_running, draw_paused,
    draw_splitter, draw_side_band, draw_band, draw_band_title, draw_maker_link,
    draw_graph_hours, draw_graph_minutes, draw_hidden,
};
// This checks the number of entries, not their order: two swapped drawers would still compile and
// draw the wrong images. It also relies on hidden staying the last enumerator, so a new look goes
// before it, with its drawer at the same place.
static_assert(std::size(drawers) == static_cast<std::size_t>(image_look::hidden) + 1);

file_ptr open_output(const std::string &directory, std::string_view name)
{
    const std::string path = directory + "/" + std::string(name);
    // An existing file is emptied, but a missing directory is not created. On failure the message
    // is printed here and the caller only has to test for null.
    file_ptr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        std::fprintf(stderr, "draw_images: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return file;
}

image_ptr new_image(int width, int height)
{
    // Makes a palette image; null when gd cannot create it, which the callers test before drawing.
    return image_ptr(gdImageCreate(width, height));
}

// The warning flashes: the triangle in red, then in amber, forever.
bool write_alert(std::FILE *file, const admin_image &row)
{
    image_ptr first = new_image(row.width, row.height);
    image_ptr second = new_image(row.width, row.height);
    if (!first || !second)
        return false;
    warning_triangle(first.get(), {0xff, 0x30, 0x30});
    warning_triangle(second.get(), {0xff, 0xc0, 0x30});
    // No global palette, as each frame brings its own, and a loop count of 0, which repeats
    // without end.
    gdImageGifAnimBegin(first.get(), file, 0, 0);
    // Each frame stays for 50 hundredths of a second. The null previous image makes gd write the
    // whole frame rather than just the differences.
    gdImageGifAnimAdd(first.get(), file, 1, 0, 0, 50, gdDisposalRestoreBackground, nullptr);
    gdImageGifAnimAdd(second.get(), file, 1, 0, 0, 50, gdDisposalRestoreBackground, nullptr);
    gdImageGifAnimEnd(file);
    return true;
}

bool write_image(const std::string &directory, const admin_image &row)
{
    file_ptr file = open_output(directory, row.name);
    if (!file)
        return false;
    // The alert needs two frames, so it goes round the table of drawers, which draw one image
    // each.
    if (row.look == image_look::alert)
        return write_alert(file.get(), row) && std::ferror(file.get()) == 0;
    image_ptr image = new_image(row.width, row.height);
    if (!image)
        return false;
    drawers[static_cast<std::size_t>(row.look)](image.get(), row);
    gdImageGif(image.get(), file.get());
    // gdImageGif returns nothing, so the stream's error flag is what tells of a failed write.
    return std::ferror(file.get()) == 0;
}

// A little-endian field of an ICO header.
void put_le(std::string *out, unsigned value, int bytes)
{
    // The lowest byte goes first: 22 in 4 bytes gives 22, 0, 0, 0. The count must not exceed the
    // size of unsigned, or the shift would be undefined.
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One 16 x 16 PNG image in the ICO container: the header (reserved, type 1,
// one image), its directory entry, then the PNG data.
bool write_icon(const std::string &directory)
{
    image_ptr image(gdImageCreateTrueColor(admin_icon_size, admin_icon_size));
    if (!image)
        return false;
    vertical_gradient(image.get(), band_top, band_bottom);
    // The letter is 8 x 16 in this font, so x 4 centres it in the 16 pixel square and it fills the
    // height.
    gdImageString(image.get(), gdFontGetLarge(), 4, 0, reinterpret_cast<unsigned char *>(const_cast<char *>("K")),
                  colour(image.get(), white));
    int size = 0;
    // Encoded in memory first, because the directory entry holds the size and stands before the
    // data. The buffer is gd's, so gdFree releases it once it has been copied.
    void *png = gdImagePngPtr(image.get(), &size);
    if (png == nullptr)
        return false;
    std::string ico;
    put_le(&ico, 0, 2);
    put_le(&ico, 1, 2);
    put_le(&ico, 1, 2);
    // Width and height take one byte each in the directory entry.
    ico.push_back(static_cast<char>(admin_icon_size));
    ico.push_back(static_cast<char>(admin_icon_size));
    put_le(&ico, 0, 1);                      // no palette
    put_le(&ico, 0, 1);                      // reserved
    put_le(&ico, 1, 2);                      // colour planes
    put_le(&ico, 32, 2);                     // bits per pixel
    put_le(&ico, static_cast<unsigned>(size), 4);
    // The header takes 6 bytes and the single entry 16, so the PNG data starts at 22; a second
    // image would move it.
    put_le(&ico, 6 + 16, 4);                 // the data's offset
    ico.append(static_cast<const char *>(png), static_cast<std::size_t>(size));
    gdFree(png);
    // Opened only when all the bytes are ready, so a failure in drawing or encoding leaves an
    // existing icon untouched.
    file_ptr file = open_output(directory, admin_icon_name);
    return file && std::fwrite(ico.data(), 1, ico.size(), file.get()) == ico.size() && std::ferror(file.get()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_images DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    // The first failure ends the run with 1, leaving the images already written in place; a wrong
    // call gives 2.
    for (const admin_image &row : admin_images)
        if (!write_image(directory, row)) {
            std::fprintf(stderr, "draw_images: %s failed\n", row.name);
            return 1;
        }
    if (!write_icon(directory)) {
        std::fprintf(stderr, "draw_images: %s failed\n", admin_icon_name);
        return 1;
    }
    return 0;
}
