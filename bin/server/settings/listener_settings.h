// The listener's settings: its table kiv_ini_settings, which fills the
// process-wide values of server_settings.h, and the hook moderate_ini_setting
// that acts on some values as they are read.
#pragma once

#include "settings/ini_settings.h"
#include "settings/server_settings.h"

// The listener's table, ended by an entry with a null key.
extern ini_setting kiv_ini_settings[];

// The listener's hook, by key:
//   IPAddress: an address inet_addr rejects raises event 0xC0020201 (the
//     value stays);
//   HTTPNetworkAccess: a value that fails the strict address/mask check
//     raises event 0xC0020201 (the value stays);
//   Flags: AuditODBCAccess turned off closes the audit file; then
//     MultiProcess is set and ConnectionPooling cleared;
//   Logging: the start-up log is dropped; a value that falls to 0 from
//     non-zero closes the common log;
//   DSNACL: the data-source rules are rebuilt from the joined text by the
//     builder installed with set_dsn_acl_builder.
// Returns 0.
int moderate_ini_setting(ini_setting *entry, ini_trace_fn trace);

// The data-source rules builder that the DSNACL hook calls with the joined
// text (the access-list code installs it; null: none).
using dsn_acl_builder_fn = int (*)(const char *joined_text, ini_trace_fn trace);
void set_dsn_acl_builder(dsn_acl_builder_fn builder);

// The common log's close routine that the Logging hook calls (the common
// runtime's log_close unless a test installs another; null: none).
using log_close_fn = void (*)();
void test_set_log_close_routine(log_close_fn close);

// Reads kiv_ini_settings as the listener does: at start (again == false) and
// on a configuration change (again == true: a settings file that cannot be
// read then keeps every value in force). The hook is moderate_ini_setting,
// the trace the start-up log. Returns read_ini_settings's result.
int read_listener_settings(bool again, const char **message);
