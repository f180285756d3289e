// The audit trail: one line per connection event in "qmkiv_access.log" in the
// LogDir setting's directory, moved to "qmkiv_access_DD_MM_YYYY.log" at the
// first event of a new day. See audit.cpp for how the file is kept safe from
// the users that serving processes switch to.
#pragma once

#include <cstddef>
#include <ctime>

// Audit events (id and name).
inline constexpr int AUDIT_CONNECT = 1;
inline constexpr int AUDIT_REFUSED_BY_RULE = 2;
inline constexpr int AUDIT_ODBC_CONNECT = 3;
inline constexpr int AUDIT_REFUSED_MAXCLIENTCONNECT = 4;
inline constexpr int AUDIT_REFUSED_MAXCONCURRENT = 5;
inline constexpr int AUDIT_DISCONNECT = 6;
inline constexpr int AUDIT_REFUSED_BY_DSN_RULE = 7;
inline constexpr int AUDIT_AUTH_DENIED = 8;
inline constexpr int AUDIT_SERVER_SUSPENDED = 0x10;
inline constexpr int AUDIT_SERVER_RESUMED = 0x20;

// The event's name, or null for an unknown id.
const char *kivs_event_id2name(int id);
// The id of an exact name, or 0.
int kivs_event_name2id(const char *name);

// The local time as "Day, DD Mon YYYY HH:MM:SS Zone" (the zone from
// strftime "%Z", at most 29 characters, blanks replaced by "_"; "GMT" with
// the fields in UTC when no zone name can be formed; empty with option bit
// 0x1, the text then ending in a blank), cut to size. A null time means now
// (kivs_now()); the broken-down time used goes to *out when out is given.
// Returns 0.
int kiv_localtime_string(char *buffer, std::size_t size, const std::time_t *when, std::tm *out,
                         int options);

// Writes one audit line for the event (callers decide whether the Flags
// allow it). The texts have every blank and control character replaced by
// "_"; a missing second text reads "unknown". The audit file is opened on the
// first event, and at the first event of a new day it is moved to its dated
// name (by a process that owns it; see audit.cpp). Failures are reported as
// events and never stop the caller.
void audit_event(int event, const char *first, const char *second);

// Forms the audit line of an event into out (without writing it); the time
// text is given. For tests and for the audit pages.
std::size_t format_audit_line(char *out, std::size_t size, const char *time_text, int event,
                              const char *first, const char *second);

// Closes this process's audit file (AuditODBCAccess turned off, or a process
// that must not write the trail).
void close_audit_file();

// True while this process holds the audit file open.
bool audit_file_is_open();
