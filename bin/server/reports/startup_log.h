// The start-up log: a trace of the listener's and the serving processes' own
// steps in "<LogDir>/qmkivstart.log_<pid>", written while the Logging setting
// (ini_logging) has bit 0x800.
#pragma once

inline constexpr unsigned STARTUP_LOG_BIT = 0x800;

// Writes one line "(<seconds>) <text>" by printf rules and flushes it. The
// first line after the log was dropped reads LogDir from the settings file
// and opens the file of this process id (O_NOFOLLOW, created 0600, refused
// when it is not a regular file of this user; the line is then dropped). A
// format of 4096 characters or more writes "String too long to log\n"; a
// text cut at 4096 bytes is followed by "** Logging/Tracing buffer truncated **\n".
void mtlog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Drops this process's start-up log; the next line opens it again (by the
// then current process id).
void mtlog_close();
