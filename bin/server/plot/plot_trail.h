// Reading the audit trail for the graph: the CONNECT lines of one audit file
// counted per hour of the day and per minute of the day.
//
// A line reads "Ddd, DD Mon YYYY HH:MM:SS ZONE EVENT ..." (reports/audit.h);
// the zone may be empty (two blanks). Any other line is not counted.
#pragma once

#include <array>
#include <string_view>

inline constexpr int PLOT_HOURS = 24;
inline constexpr int PLOT_MINUTES = 24 * 60;

struct plot_counts {
    std::array<unsigned, PLOT_HOURS> hours{};
    std::array<unsigned, PLOT_MINUTES> minutes{};
};

// The minute of the day (0 to 1439) of a CONNECT line, or -1 for any other
// line. line holds no line end.
int plot_connect_minute(std::string_view line);

// Counts the CONNECT lines of text (lines ended by '\n'; a last line without
// one counts too).
void plot_count_text(std::string_view text, plot_counts *counts);

// Counts the CONNECT lines of the open file: false when a read fails.
bool plot_read_trail(int fd, plot_counts *counts);
