// The session calls of a serving process: who the server is, which logon
// scrambling the client uses, and the logon itself. They act on the serving
// process, not on a driver-manager handle; their handlers s_server_get_info,
// s_server_set_attribute and s_authenticate are declared by the generated
// rpc_server_calls.h. The routines below are what the handlers (and the
// HTTP administrator logon) are made of.
#pragma once

#include <cstddef>

struct passwd;

// The fixed answers of server_get_info.
inline constexpr char SERVER_VERSION_TEXT[] = "2.3.00";
inline constexpr char SERVER_NAME_TEXT[] = "KIV";
inline constexpr char SERVER_HAS_FAZE2_TEXT[] = "1";
inline constexpr char SERVER_DSN_LIST_REFUSED[] =
    "Remote DSN list forbidden by KIV Server. AllowDSNBrowse disabled.";

// A newly allocated (malloc) list of the driver manager's system data-source
// names joined by ",", at most limit bytes with its terminator (the first
// name that does not fit ends the list; names are cut at 33 characters by
// the 34-byte name buffer). Null with *message "Failed to allocate env" or
// "Failed set ODBC version" when the driver manager fails, or null with
// *message null when the list cannot be allocated.
char *get_system_dsns(std::size_t limit, const char **message);

// 0 when password is the right password of user in the system password
// database (the shadow entry when the password field is "x"), else -1 (also
// for a missing or empty user or password, an unknown user, a shadow database
// that cannot be read, or a locked or empty hash). *entry is the user's
// password entry (getpwnam's static record), or null for an unknown user.
int is_authenticated(const char *user, const char *password, passwd **entry);

// Switches the whole process to the entry's user: supplementary groups
// (initgroups), then group, then user, checking after each that it took.
// 0 on success. -1 when any step fails; the groups and group already changed
// are put back, and when even that fails the process ends with the refused
// logon's status, since it must not go on half switched.
int change_user(const passwd *entry);
