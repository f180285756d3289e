// Per-data-source access rules (the DSNACL setting): for a data source, an
// allow list and a deny list that the serving process applies to the
// client's address and logon user when the client connects to it, and the
// count of granted connections per data source in the statistics block.
//
// The setting's joined text is a sequence of fields taken three at a time:
// the data-source name, the allow part and the deny part, the parts being
// address lists with the delimiter "|" (ip_acl.h). A name longer than 33
// characters, or a part that cannot be built, drops its rule; of two rules
// for one data source the first stays in force.
#pragma once

#include "settings/ini_settings.h"
#include "access/ip_acl.h"

#include <cstddef>

struct hash_table;
struct server_stats;

inline constexpr int KIVS_MAX_DSN_ACLS = 30;           // buckets of the rules' hash table
inline constexpr std::size_t KIVS_DSN_ACL_NAME_MAX = 33;  // characters of a rule's name
inline constexpr std::size_t KIVS_SESSION_DSN_MAX = 64;   // characters of a session's data source

struct dsn_acl_entry {
    char dsn[36];            // lower-cased
    ip_acl_entry *allow;
    ip_acl_entry *deny;
    dsn_acl_entry *next;     // text order
};

// The rules in text order and by lower-cased name (null before the first
// build).
extern dsn_acl_entry *dsn_acl_ll;
extern hash_table *dsn_acl_ht;

// Replaces every rule by those of the joined DSNACL text (a null text gives
// none); trace (printf-style, may be null) gets a line per dropped rule.
// Returns 0, or -1 when the hash table cannot be made. Has the shape of the
// settings hook's builder.
int kivs_build_dsn_acls(const char *joined_text, ini_trace_fn trace);

// Installs kivs_build_dsn_acls as the settings hook's DSNACL builder; the
// start-up calls it before the first settings read.
void kivs_install_dsn_acl_builder();

// Frees every rule and empties the table.
void kivs_free_dsn_acls();

// Whether client_ip and user may use dsn: 0 allowed (no dsn, an empty one,
// no rules, or no rule for it), -1 refused for the address, -2 refused for
// the user (only the rule's deny part can refuse a user, by an equal name).
// A refusal raises the event of a denied data source with the refused value.
int check_dsn_access(server_stats *stats, const char *dsn, const char *user, const char *client_ip);

// check_dsn_access for one connection request. Refused: message (size
// bytes, cut and terminated) explains it, the audit trail gets
// REFUSED_BY_DSN_RULE whatever the audit setting, -1. Granted: with a
// statistics block the data source is counted in its entry (a free entry
// takes the name cut to 31 characters; when all are taken by other names
// nothing is counted), 0.
int register_dsn(server_stats *stats, const char *dsn, const char *user, const char *client_ip, char *message,
                 std::size_t size);

// register_dsn's report of a refusal (refused: check_dsn_access's -1 or -2):
// the message and the audit line.
void report_dsn_refusal(const char *dsn, int refused, const char *user, const char *client_ip, char *message,
                        std::size_t size);
