// The graph program reads audit files that clients partly write (host names
// from reverse lookup): count any bytes as a trail. A count never exceeds
// the lines the text holds, and every counted line counts once per unit.
#include "plot_trail.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    plot_counts counts;
    plot_count_text(text, &counts);
    const auto lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) + 1;
    const unsigned by_hour = std::accumulate(counts.hours.begin(), counts.hours.end(), 0u);
    const unsigned by_minute = std::accumulate(counts.minutes.begin(), counts.minutes.end(), 0u);
    if (by_hour != by_minute || by_hour > lines)
        std::abort();
    return 0;
}
