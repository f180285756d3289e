// The HTTP process's debug log, "qmkivhttp.log" in LogDir.
//
// The log is written only when the administrator made the file beforehand:
// it is never created, never followed through a symbolic link, and refused
// unless it is a regular file of this process's user that no one else may
// write (the process runs as root, and LogDir may be a shared directory such
// as /tmp). It is unbuffered. Texts from a request are always written as
// data, and credentials never: the dump of a request shows the values of
// Authorization and Proxy-Authorization as "xxxx".
#pragma once

#include <string_view>

inline constexpr char HTTP_DEBUG_LOG_NAME[] = "qmkivhttp.log";

// Opens the log when LogDir (section {Settings} of the settings file, default
// "/tmp/", read into 512 bytes) holds a safe "qmkivhttp.log"; an open log is
// closed first. Nothing happens otherwise.
void start_logging();

// True while the log is open.
bool kivs_http_log_open();

// One trace line (the format is always a literal of ours).
[[gnu::format(printf, 1, 2)]] void kivs_http_log(const char *format, ...);

// Text written as it is.
void kivs_http_log_text(std::string_view text);

// The received request between two lines "==========", each Authorization
// and Proxy-Authorization field (and its folded lines) as "xxxx".
void kivs_http_log_request(std::string_view data);

// Closes the log (tests; the process itself keeps it to its end).
void test_stop_logging();
