/*
 * Reads an audit file in blocks, rebuilds its lines and adds each CONNECT line to its hour and its
 * minute. The reader hands over one line at a time; the line parser alone decides what counts, and
 * its minute of the day gives both array indexes. Counts are added to what the caller passes in,
 * so they must start at zero.
 */
#include "plot_trail.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace {

constexpr std::string_view connect_event = "CONNECT";
constexpr std::size_t line_keep = 256;  // the fields counted lie well inside this

bool digits(std::string_view text, std::size_t count)
{
    if (text.size() != count)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Needs two characters already checked by digits().
int number(std::string_view two)
{
    return (two[0] - '0') * 10 + (two[1] - '0');
}

bool letters(std::string_view text, std::size_t count)
{
    if (text.size() != count)
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

}  // namespace

// "Mon, 05 Jan 2015 13:07:09 GMT CONNECT a(b)" gives 13 * 60 + 7 = 787. Two blanks after the time
// yield an empty zone field, which keeps the event in seventh place.
int plot_connect_minute(std::string_view line)
{
    // Fields cut at single blanks: day, date, month, year, time, zone, event.
    std::array<std::string_view, 7> field{};
    for (std::string_view &f : field) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return -1;  // the event must be followed by its texts
        f = line.substr(0, blank);
        line.remove_prefix(blank + 1);
    }
    const std::string_view time = field[4];
    // The size tests come first, so the indexing and substr calls after them stay inside the
    // field. The event is compared whole: ODBC_CONNECT does not match.
    if (field[0].size() != 4 || !letters(field[0].substr(0, 3), 3) || field[0][3] != ',' || !digits(field[1], 2) ||
        !letters(field[2], 3) || !digits(field[3], 4) || time.size() != 8 || time[2] != ':' || time[5] != ':' ||
        !digits(time.substr(0, 2), 2) || !digits(time.substr(3, 2), 2) || !digits(time.substr(6, 2), 2) ||
        field[6] != connect_event)
        return -1;
    const int hour = number(time.substr(0, 2));
    const int minute = number(time.substr(3, 2));
    // Keeps the result within 0 to 1439, which the callers' array indexes rely on.
    if (hour > 23 || minute > 59)
        return -1;
    return hour * 60 + minute;
}

void plot_count_text(std::string_view text, plot_counts *counts)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const int minute = plot_connect_minute(text.substr(0, end));
        if (minute >= 0) {
            ++counts->hours[static_cast<std::size_t>(minute / 60)];
            ++counts->minutes[static_cast<std::size_t>(minute)];
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// Reads from the descriptor's current position and leaves it open. After a failed read, lines
// already counted stay in counts.
bool plot_read_trail(int fd, plot_counts *counts)
{
    // Lives outside the read loop, so a line split across two blocks is joined.
    std::string line;  // the first line_keep bytes of the line being read
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                plot_count_text(line, counts);
                line.clear();
            } else if (line.size() < line_keep) {
                line += buffer[i];
            }
        }
    }
    // A last line without a line end is still held here; when nothing is left, the empty text
    // counts nothing.
    plot_count_text(line, counts);
    return true;
}
