// The server's rules for a client's connection string, applied before the
// driver manager sees it (sql_driver_connect).
//
// The string is read the way the driver manager reads it (dm_con_str.h), so
// that the name the data-source rules check, the one the statistics count
// and the one the diagnostics show are the data source the driver manager
// opens. Because the driver that is loaded reads the same string again by
// its own rules (the SQLite driver here takes the first of two DSN pairs,
// and knows no braces), every name that either reading could give is
// checked as well: a rule that refuses a data source refuses every string
// that could open it.
//
// What the rules are not: they decide which data-source names a user from
// an address may open. What a granted connection can then reach (another
// database named in the string, the driver's own file options) is the
// operating system's affair, under the rights of the user the serving
// process runs as.
#pragma once

#include "access/dsn_acl.h"

#include <cstddef>
#include <string_view>

struct server_stats;

// The name every string without a data-source name is checked and counted
// under, as the driver manager's default source.
inline constexpr char KIVS_DEFAULT_DSN[] = "default";

// What the rules and the records take from one connection string.
struct kivs_connect_reading {
    // The data source, lower-cased and cut to KIVS_SESSION_DSN_MAX
    // characters: the value of the last DSN pair that the driver manager
    // keeps, or "default" when it opens none by name (no DSN pair, an empty
    // value, or a DRIVER or FILEDSN pair before it). Checked by the rules,
    // counted in the statistics, recorded as the session's data source.
    char session_dsn[KIVS_SESSION_DSN_MAX + 1];
    // The same value as written (case kept, cut to 255 characters); empty
    // when there is none: the server name of later diagnostics.
    char named_dsn[256];
};

// Fills reading from the terminated text. Returns 0; -1 when memory runs
// out (reading then names "default" and nothing else).
int kivs_read_connection_string(const char *text, kivs_connect_reading *reading);

// Whether name is a section of the server's odbcinst.ini that names a
// driver library (a key Driver or Driver64), which is how the driver
// manager tells a driver's name from a library's path.
bool kivs_installed_driver(std::string_view name);

// Decides whether the client (its statistics block, user and address, as
// for register_dsn) may connect with text, and fills reading. Refused, in
// the order the pairs come:
// - a FILEDSN or SAVEFILE pair: the driver manager would read, create or
//   write the file it names;
// - a DRIVER pair whose value is not an installed driver (a path, an
//   unknown name): the driver manager would load that library;
// - a data-source name that a rule refuses: every DSN pair as the driver
//   manager reads it (those it drops included), every DSN pair of a reading
//   without braces, and at last the session's data source.
// Refused: message (size bytes, cut) names the refused name or keyword, the
// audit trail gets REFUSED_BY_DSN_RULE with it whatever the audit setting,
// -1. Granted: the session's data source is counted (register_dsn), 0.
// -2 when memory runs out (nothing checked, nothing written).
int kivs_check_connection_string(const char *text, server_stats *stats, const char *user, const char *client_ip,
                                 kivs_connect_reading *reading, char *message, std::size_t size);
