// Numbered server events with repeat suppression.
//
// An event is one line on standard error (and, when the caller passes the
// statistics block, its last-event field). The same event repeated is held
// back: the 50th repeat, or the first repeat more than 300 seconds after the
// last line written, writes the summary "Last message repeated N times"
// instead of itself; a different event first writes the summary of the
// repeats held back. The state is per process.
#pragma once

#include <cstdint>
#include <cstdio>

struct server_stats;

// Event ids; the top bits give the class (0xC002xxxx error, 0x8002xxxx
// warning, 0x4002xxxx information).
inline constexpr std::uint32_t EV_CREATE_SOCKET = 0xC0020082;
inline constexpr std::uint32_t EV_BIND = 0xC0020071;
inline constexpr std::uint32_t EV_LISTEN = 0xC0020081;
inline constexpr std::uint32_t EV_NO_MEMORY = 0xC0020161;
inline constexpr std::uint32_t EV_THREAD_EXITED = 0x40020145;
inline constexpr std::uint32_t EV_CREATE_PROCESS = 0xC0020031;
inline constexpr std::uint32_t EV_EXCEPTION = 0xC0020241;
inline constexpr std::uint32_t EV_CREATE_THREAD = 0xC0020191;
inline constexpr std::uint32_t EV_CLIENT_REFUSED = 0x80020281;
inline constexpr std::uint32_t EV_CLIENT_DENIED = 0x80020261;
inline constexpr std::uint32_t EV_DSN_DENIED = 0x80020271;
inline constexpr std::uint32_t EV_REPEATED = 0x80020291;
inline constexpr std::uint32_t EV_FILE_ERROR = 0x80020301;
inline constexpr std::uint32_t EV_GENERAL = 0xC0020201;
inline constexpr std::uint32_t EV_HTTP_START = 0xC0020221;
inline constexpr std::uint32_t EV_HTTP_LOGON = 0x80020311;
inline constexpr std::uint32_t EV_INVALID_AUTH = 0x80020321;
inline constexpr std::uint32_t EV_NOT_QUILLRPC = 0x80020331;
inline constexpr std::uint32_t EV_AUTO_DENIED = 0x80020341;

// Severities carried for event logs that keep one; not shown.
inline constexpr int EV_SEVERITY_ERROR = 1;
inline constexpr int EV_SEVERITY_WARNING = 2;

// The repeat limits.
inline constexpr unsigned EV_REPEAT_LIMIT = 50;
inline constexpr long EV_REPEAT_SECONDS = 300;

// Reports one event: the event's format filled with the two texts in order
// (null texts read as empty; an id without a format shows the first text as
// it is). Texts are always copied as text, never used as a format. The event
// log is always null here (standard error). Times come from kivs_now().
void report_event(server_stats *block, void *event_log, int severity, std::uint32_t id,
                  const char *first, const char *second);

// The format of an event id, or null when the id has none.
const char *event_format(std::uint32_t id);

// Where event lines go: standard error unless a test sets another stream
// (null restores standard error).
void test_set_event_stream(std::FILE *stream);

// Writes the summary of the repeats held back, when there are any, and
// forgets them: a process that ends calls it, so that what it reported is
// not lost with it.
void report_held_repeats();

// Forgets the repeat state (for a forked process that must not inherit it,
// and for tests).
void reset_event_state();
