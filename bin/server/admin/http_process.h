// The HTTP administration process, which the standalone start-up forks when
// Flags has HTTP_Server: a small HTTP/1.1 server on HTTPPort that answers
// one request per connection, one connection at a time, on one thread.
//
// Every connection is bounded: the first byte of a request must come within
// 2 s, each later read within 2 s and the whole request within 10 s, else
// the connection is closed unanswered; the answer is followed by the bounded
// drain (1 s or 64 KiB) and the close. A signal (SIGHUP among them, whose
// handler does not restart calls) makes a wait start again, never ends the
// process. The process stays root (the administrator logon reads the shadow
// database); its sockets close on exec, so a program it starts holds none.
#pragma once

#include "registry.h"

#include <cstddef>
#include <memory>

struct server_stats;

// The settings file's section every page reads and writes: {Settings}.
inline constexpr char KIVS_SETTINGS_SECTION[] = "Settings";
inline constexpr int KIVS_SETTINGS_STYLE = 0;  // braces

// Bounds of one connection.
inline constexpr int HTTP_FIRST_BYTE_MS = 2000;
inline constexpr int HTTP_EACH_READ_MS = 2000;
inline constexpr int HTTP_REQUEST_MS = 10000;
inline constexpr int HTTP_SEND_MS = 10000;  // a client that does not read
inline constexpr int HTTP_DRAIN_MS = 1000;
inline constexpr long HTTP_DRAIN_BYTES = 64 * 1024;

// The listening loop's wait and backlog.
inline constexpr int HTTP_ACCEPT_WAIT_MS = 2000;
inline constexpr int HTTP_LISTEN_BACKLOG = 5;

// The process: settings, debug log, listening socket and loop. 0 after the
// loop ended in order (the statistics block's stop word, or a failing wait or
// accept), 1 when the process cannot start (settings, socket, bind, listen).
int kivs_http_start(server_stats *stats);

// Reads, parses, dispatches and answers one request on socket, then closes
// it.
void handle_request(int socket);

struct sysreg_closer {
    void operator()(registry *r) const { close_registry(r); }
};
using sysreg_handle = std::unique_ptr<registry, sysreg_closer>;

// A profile object set to the settings file; none after writing the
// internal-error page (code 1) into page when the object cannot be made
// (a null page is left alone).
sysreg_handle get_sysreg_handle(char *page, std::size_t *length);

// Sets the statistics block's configuration-changed word (when the process
// has a block); the listener then reads the settings and lists again.
void notify_changed_config();

// The block the process was handed, or null.
server_stats *kivs_http_stats();
