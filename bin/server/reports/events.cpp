/*
 * Turns event numbers into text lines and holds back runs of the same number. report_event decides
 * from the last id and the repeat count in the file-wide state whether to hold, summarise or
 * write, and write_event then does the formatting, the output and the copy into the statistics
 * block. Events are compared by id alone, so the same id with different texts still counts as a
 * repeat.
 */
#include "reports/events.h"

#include "reports/server_clock.h"
#include "reports/server_stats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct event_def {
    std::uint32_t id;
    const char *format;
};

// No format here has more than two "%s", which is as many texts as fill_format can supply.
constexpr std::array<event_def, 19> events = {{
    {EV_CREATE_SOCKET, "Failed to create socket - %s"},
    {EV_BIND, "Failed to bind to port - %s"},
    {EV_LISTEN, "Failed to listen on port - %s"},
    {EV_NO_MEMORY, "Insufficient virtual memory allocating %s bytes for %s"},
    {EV_THREAD_EXITED, "Thread %s exited"},
    {EV_CREATE_PROCESS, "Failed to create process - %s"},
    {EV_EXCEPTION, "Exception in KIV thread handling ODBC connection - %s"},
    {EV_CREATE_THREAD, "Failed to create thread - %s"},
    {EV_CLIENT_REFUSED, "Client refused access - %s"},
    {EV_CLIENT_DENIED, "Client (%s) denied access - %s"},
    {EV_DSN_DENIED, "Client (%s) denied access to DSN '%s' due to access control rule"},
    {EV_REPEATED, "Last message repeated %s times"},
    {EV_FILE_ERROR, "%s File Error (%s)"},
    {EV_GENERAL, "%s"},
    {EV_HTTP_START, "Failed to start HTTP Server - %s"},
    {EV_HTTP_LOGON, "%s"},
    {EV_INVALID_AUTH, "Invalid authorisation from %s"},
    {EV_NOT_QUILLRPC, "Client %s is not using QuillRPC protocol - possible attack"},
    {EV_AUTO_DENIED, "Client %s disabled (added to denied ACL)"},
}};

// A last_id of 0 means that no run is being followed, so the next event is written in full; no id
// in the table is 0.
struct event_state {
    std::uint32_t last_id = 0;
    unsigned repeats = 0;
    std::time_t last_written = 0;
    std::FILE *stream = nullptr;
};

event_state state;

// Fills each "%s" of a fixed format with the next text; the texts are copied
// verbatim, so a "%" in them is never interpreted.
std::string fill_format(const char *format, const char *first, const char *second)
{
    std::string out;
    const char *texts[2] = {first != nullptr ? first : "", second != nullptr ? second : ""};
    int next = 0;
    for (std::string_view f(format); !f.empty();) {
        if (f.size() >= 2 && f[0] == '%' && f[1] == 's') {
            // A third "%s" would become empty text instead of reading past the array.
            out += next < 2 ? texts[next] : "";
            ++next;
            f.remove_prefix(2);
        } else {
            out += f[0];
            f.remove_prefix(1);
        }
    }
    return out;
}

void write_event(server_stats *block, std::uint32_t id, const char *first, const char *second)
{
    state.last_written = kivs_now();
    const char *format = event_format(id);
    const std::string text = format != nullptr ? fill_format(format, first, second)
                                               : std::string(first != nullptr ? first : "");
    std::FILE *out = state.stream != nullptr ? state.stream : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    // A summary leaves last_event alone, so the block keeps showing the event itself and not the
    // count of its repeats.
    if (block != nullptr && id != EV_REPEATED) {
        // Longer texts are cut to 511 bytes, which leaves room for the NUL in the 512-byte field.
        const std::size_t n = std::min(text.size(), sizeof block->last_event - 1);
        std::memcpy(block->last_event, text.data(), n);
        block->last_event[n] = '\0';
        block->last_event_time = static_cast<std::uint32_t>(state.last_written);
    }
}

void write_summary(unsigned count)
{
    char number[16];
    std::snprintf(number, sizeof number, "%u", count);
    write_event(nullptr, EV_REPEATED, number, nullptr);
}

}  // namespace

const char *event_format(std::uint32_t id)
{
    for (const event_def &e : events)
        if (e.id == id)
            return e.format;
    return nullptr;
}

void report_event(server_stats *block, void * /*event_log*/, int /*severity*/, std::uint32_t id,
                  const char *first, const char *second)
{
    // A summary passed in by a caller skips the counting: last_id and repeats stay as they are,
    // though write_event still moves last_written.
    if (id == EV_REPEATED) {
        write_event(nullptr, id, first, second);
        return;
    }
    if (id == state.last_id) {
        ++state.repeats;
        // Within 300 seconds of the last line, repeats 1 to 49 return here and the 50th goes on to
        // write "Last message repeated 50 times". The first occurrence was written in full and is
        // not part of that count.
        if (state.repeats < EV_REPEAT_LIMIT && kivs_now() - state.last_written <= EV_REPEAT_SECONDS)
            return;
        const unsigned count = state.repeats;
        state.repeats = 0;
        // Clearing last_id ends the run, so the next occurrence is written in full and starts a
        // new count.
        state.last_id = 0;
        write_summary(count);
        return;
    }
    // The summary must come before the new event, so that it follows the line it refers to.
    if (state.repeats > 0) {
        const unsigned count = state.repeats;
        state.repeats = 0;
        write_summary(count);
    }
    state.last_id = id;
    write_event(block, id, first, second);
}

void report_held_repeats()
{
    if (state.repeats == 0)
        return;
    const unsigned count = state.repeats;
    state.repeats = 0;
    state.last_id = 0;
    write_summary(count);
}

void test_set_event_stream(std::FILE *stream)
{
    state.stream = stream;
}

void reset_event_state()
{
    // The stream is a setting and not repeat state, so it is carried over the reset.
    std::FILE *stream = state.stream;
    state = event_state{};
    state.stream = stream;
}
