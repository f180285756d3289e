// The graph program: its line reader, and the images it writes read back
// with libpng's reading interface.
#include "plot_chart.h"
#include "plot_trail.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One audit line and the answer expected for it: the minute of the day, hour * 60 + minute, so 0
// to 1439, or -1 for a line that must not be counted. For 10:15:00 that is 10 * 60 + 15 = 615.
struct line_case {
    const char *line;
    int minute;
};

TEST(PlotTrail, OnlyCompleteConnectLinesCount)
{
    // The zone may be long or missing, which leaves two spaces before the event. The event must
    // match as a whole word, so DISCONNECT and CONNECTED give -1, and so does a CONNECT with
    // nothing after it. Hour 24, minute 60 and a letter among the digits give -1 too, not a
    // wrapped or partly read time.
    const line_case cases[] = {
        {"Sun, 01 Feb 2026 10:15:00 CET CONNECT 127.0.0.1(localhost)", 615},
        {"Mon, 02 Feb 2026 00:00:59 GMT CONNECT 10.0.0.1(unknown)", 0},
        {"Mon, 02 Feb 2026 23:59:00 Central_European_Time CONNECT 10.0.0.1(x)", 1439},
        {"Mon, 02 Feb 2026 07:30:00  CONNECT 10.0.0.1(no zone)", 450},
        {"Mon, 02 Feb 2026 10:15:00 CET DISCONNECT 127.0.0.1(localhost)", -1},
        {"Mon, 02 Feb 2026 10:15:00 CET REFUSED_BY_RULE 127.0.0.1(localhost)", -1},
        {"Mon, 02 Feb 2026 10:15:00 CET CONNECTED 127.0.0.1(x)", -1},
        {"Mon, 02 Feb 2026 24:00:00 CET CONNECT 127.0.0.1(x)", -1},
        {"Mon, 02 Feb 2026 10:60:00 CET CONNECT 127.0.0.1(x)", -1},
        {"Mon, 02 Feb 2026 1a:00:00 CET CONNECT 127.0.0.1(x)", -1},
        {"Mon, 02 Feb 2026 10:15:00 CET CONNECT", -1},
        {"Unrecognised event", -1},
        {"", -1},
    };
    for (const line_case &c : cases) {
        // The EXPECT below does not stop the loop, so the trace is what ties a failure to its
        // line.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(plot_connect_minute(c.line), c.minute);
    }
}

// A synthetic trail: 3 CONNECT lines at 10:xx, 1 at 14:xx, other events.
const char sample_trail[] =
    "Sun, 01 Feb 2026 10:01:00 CET CONNECT 127.0.0.1(localhost)\n"
    "Sun, 01 Feb 2026 10:02:00 CET DISCONNECT 127.0.0.1(localhost)\n"
    "Sun, 01 Feb 2026 10:30:00 CET CONNECT 127.0.0.1(localhost)\n"
    "Sun, 01 Feb 2026 10:59:00 CET CONNECT 192.0.2.1(<b>x)\n"
    "Sun, 01 Feb 2026 12:00:00 CET REFUSED_BY_RULE 192.0.2.2(unknown)\n"
    "Sun, 01 Feb 2026 13:00:00 CET SERVER_SUSPENDED (PID=42)\n"
    "Sun, 01 Feb 2026 14:20:00 CET CONNECT 127.0.0.1(localhost)";  // the last line without its end

// An image as rows of 4-byte RGBA pixels from the top, with no padding between rows. Neither
// method checks its coordinates, so the image must be at least as large as the layout it is
// measured against.
struct decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
    bool is_bar(int x, int y) const
    {
        // Pixel (3, 2) of an image 100 wide starts at byte (2 * 100 + 3) * 4 = 812. The cast makes
        // the whole product a std::size_t. Alpha, p[3], plays no part in the comparison.
        const unsigned char *p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return p[0] == PLOT_BAR_RGB[0] && p[1] == PLOT_BAR_RGB[1] && p[2] == PLOT_BAR_RGB[2];
    }
    // Bar pixels in the column of the layout's first pixel of column.
    int bar_height(const plot_layout &l, int column) const
    {
        int n = 0;
        // The range stops before the baseline row, so a line drawn there is not counted as part of
        // a bar. The count does not ask for the pixels to be adjoining.
        for (int y = l.top; y < l.baseline(); ++y)
            n += is_bar(l.column_left(column), y) ? 1 : 0;
        return n;
    }
};

// Reads a PNG in the two steps of libpng's simplified interface: the first call gives the size,
// the second fills the buffer. Returns false when either fails; out may then hold a size without
// valid pixels.
bool decode(const std::string &path, decoded *out)
{
    // libpng needs the structure zeroed and its version set before the first read call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return false;
    // The format has to be chosen between the two calls: PNG_IMAGE_SIZE works out the buffer size
    // from it, and the finishing call converts the pixels to it whatever the file holds.
    image.format = PNG_FORMAT_RGBA;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is what is_bar's offset relies on. No
    // background is needed because the alpha channel is kept.
    return png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
}

// A private directory for one test. The destructor removes it with everything in it, also when a
// failed ASSERT leaves the test early.
struct plot_dir {
    fs::path dir;
    plot_dir()
    {
        // mkdtemp replaces the X's in place, so the name must be a writable array and not a string
        // literal.
        char name[] = "/tmp/kiv_plot_test.XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~plot_dir() { fs::remove_all(dir); }
    std::string file(const char *name, const std::string &text) const
    {
        const fs::path p = dir / name;
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is handed to the program.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// Runs the program through the shell and gives its exit code, or -1 when the shell did not exit
// normally. The paths stand in single quotes and so must not contain one; the unit is passed
// unquoted.
int run_plot(const std::string &audit, const char *unit, const std::string &png)
{
    const std::string command = std::string(KIV_PLOT_PROGRAM) + " '" + audit + "' " + unit + " '" + png + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KivPlot, HoursAndMinutesChartsDecodeWithTheCountedBars)
{
    plot_dir d;
    const std::string audit = d.file("qmkiv_access.log", sample_trail);
    // Both units run on the same trail in the same directory, so the hours image is still there
    // during the minutes pass.
    for (const plot_unit unit : {plot_unit::hours, plot_unit::minutes}) {
        const bool hours = unit == plot_unit::hours;
        SCOPED_TRACE(hours ? "hours" : "minutes");
        const std::string png = (d.dir / (hours ? "h.png" : "m.png")).string();
        ASSERT_EQ(run_plot(audit, hours ? "hours" : "minutes", png), 0);
        EXPECT_LE(fs::file_size(png), PLOT_IMAGE_LIMIT);
        decoded image;
        ASSERT_TRUE(decode(png, &image));
        const plot_layout l = plot_layout_of(unit);
        EXPECT_EQ(image.width, l.width());
        EXPECT_EQ(image.height, l.height());
        if (hours) {
            // Hour 10 has three connections and hour 14 has one, so hour 10 sets the scale and
            // hour 14 must be lower but not empty.
            EXPECT_EQ(image.bar_height(l, 10), l.plot_height);  // the tallest bar fills the chart
            EXPECT_GT(image.bar_height(l, 10), image.bar_height(l, 14));
            EXPECT_GT(image.bar_height(l, 14), 0);
            for (int h = 0; h < PLOT_HOURS; ++h) {
                if (h != 10 && h != 14) {
                    EXPECT_EQ(image.bar_height(l, h), 0) << "hour " << h;
                }
            }
        } else {
            for (int m = 0; m < PLOT_MINUTES; ++m) {
                // The four CONNECT times as minutes of the day: 10:01 is 601, 10:30 is 630, 10:59
                // is 659 and 14:20 is 860. Each has one connection, so all four share the maximum
                // and reach the full height. Minute 860 comes from the last line, which has no
                // line end.
                const bool counted = m == 601 || m == 630 || m == 659 || m == 860;
                EXPECT_EQ(image.bar_height(l, m), counted ? l.plot_height : 0) << "minute " << m;
            }
        }
        // Nothing is left beside the image.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(d.dir))
            ++files;
        // The trail and h.png after the first pass, with m.png added by the second. A leftover
        // temporary file would raise the count.
        EXPECT_EQ(files, hours ? 2u : 3u);
    }
}

TEST(KivPlot, AnEmptyTrailGivesAnEmptyChartAndAnUnusableOneAMessage)
{
    plot_dir d;
    const std::string empty = d.file("empty.log", "");
    const std::string png = (d.dir / "e.png").string();
    // A trail without lines is valid input: the program exits with 0 and still writes an image,
    // with no division by a zero maximum upsetting it.
    ASSERT_EQ(run_plot(empty, "hours", png), 0);
    decoded image;
    ASSERT_TRUE(decode(png, &image));
    const plot_layout l = plot_layout_of(plot_unit::hours);
    for (int h = 0; h < PLOT_HOURS; ++h)
        EXPECT_EQ(image.bar_height(l, h), 0);

    // The output path for all the failing runs. Its old content shows whether a run that fails has
    // touched the target.
    const std::string old = d.file("old.png", "an older image");
    const std::string link = (d.dir / "link.log").string();
    // The link leads to the empty trail, which has just been plotted with success, so only the
    // link itself can be the reason for the refusal.
    ASSERT_EQ(::symlink(empty.c_str(), link.c_str()), 0);
    struct bad_case {
        const char *what;
        std::string audit;
        const char *unit;
    } const cases[] = {
        {"a missing trail", (d.dir / "missing.log").string(), "hours"},
        {"a trail reached through a symbolic link", link, "hours"},
        {"a directory", d.dir.string(), "minutes"},
        {"an unknown unit", empty, "days"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_plot(c.audit, c.unit, old), 1);
        std::ifstream in(old);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older image");  // left as it was
    }
}

}  // namespace
