// The process's trace log and the mask that selects what goes into it.
//
// One log file per process, named "<LogDir>/<log name>_<pid>", opened for
// append on the first line and flushed after every line. The routines here
// write whatever they are given: every caller tests `kivlog` before it formats
// a line, so a process with the mask 0 does no formatting work. Nothing here
// reports an error to its caller; a log that cannot be opened drops lines.
#pragma once

#include <cstdint>

// The mask, 0 at start. Each bit selects one kind of line.
extern unsigned int kivlog;

inline constexpr unsigned int KIVLOG_ENTRY = 0x1;         // entry line: name and arguments
inline constexpr unsigned int KIVLOG_EXIT = 0x2;          // exit line: "-", name, result, reason
inline constexpr unsigned int KIVLOG_RPC_SETUP = 0x4;     // RPC connection set-up
inline constexpr unsigned int KIVLOG_DETAIL = 0x8;        // details inside a call
inline constexpr unsigned int KIVLOG_VALUES = 0x10;       // values passed
inline constexpr unsigned int KIVLOG_INTERNAL = 0x20;     // internal routines, with ENTRY or EXIT
inline constexpr unsigned int KIVLOG_PASSED_ON = 0x40;    // calls passed to the server or driver, and their failures
inline constexpr unsigned int KIVLOG_DIAG = 0x80;         // diagnostics returned
inline constexpr unsigned int KIVLOG_SQL = 0x100;         // SQL text
inline constexpr unsigned int KIVLOG_CONNECT = 0x200;     // connection and settings detail
inline constexpr unsigned int KIVLOG_ATTR = 0x400;        // attribute detail
inline constexpr unsigned int KIVLOG_DUMP = 0x1000;       // dumps of data arrays
inline constexpr unsigned int KIVLOG_EXEC_TIME = 0x2000;  // execution times on the server

// True when every bit of `bits` is set in the mask.
inline bool kivlog_on(unsigned int bits)
{
    return (kivlog & bits) == bits;
}

// log_msg_nosubs flags.
inline constexpr int LOG_NO_TIME = 0x1;
inline constexpr int LOG_NO_NEWLINE = 0x2;
// log_init flags: bit 0 prefixes lines of log_msg_nosubs with the time.
inline constexpr int LOG_INIT_TIME_PREFIX = 0x1;

// Sets the log up once per process: the file name "<LogDir>/<name>_<pid>" with
// LogDir from the {Settings} section of ini_path (default "/tmp/"), then the
// mask from its Logging key. Does nothing while the log is open. A name that is
// null or longer than 1024 characters, with no file name set yet, gives the
// fallback file "qmkiv_fallback_<pid>.log" in the current directory. Without an
// ini path only the file name is settled. An invalid Logging value writes one
// line, closes the log and leaves the mask as it was (0 unless started early).
void log_init(const char *name, const char *ini_path, int flags);

// Formats a line by printf rules and writes it; a null format writes nothing.
// Formatted text longer than 4095 bytes is cut and followed by a truncation
// line. Neither routine prefixes the time. log_msg_noprefix is the same
// routine under the name used for continuation lines.
void log_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_msg_noprefix(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes text unformatted: `length` bytes, or up to the terminator when length
// is -3 (SQL_NTS). Prefixes "(<seconds>) " when log_init had the time flag and
// LOG_NO_TIME is clear; ends with a newline unless LOG_NO_NEWLINE. A null text
// writes nothing.
void log_msg_nosubs(long length, const char *text, int flags);

// Sets the file name used at the next opening; a path of 1024 characters or
// more is ignored.
void log_set_file(const char *path);

// Closes the log; the next line opens the same file again for append.
void log_close();

// When the marker file exists and may be trusted (a regular file, not a
// symbolic link, owned by root or by this process's user, writable by nobody
// else), starts logging with the name "qmkiv.log", LogDir and Logging taken
// from the marker's own {Settings} section, and writes "<marker> found". From
// then on later log_init calls no longer change the mask. An untrusted marker
// is ignored.
void early_log_start();

// True once the marker has been honoured.
bool log_started_early();

// The log file name in use, empty before the first initialisation.
const char *log_file_name();

// Returns the log to its start state: closed, no file name, mask 0, not
// started early. For a process that must forget an inherited log, and tests.
void log_reset();
