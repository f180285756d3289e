// The HTTP process's own settings: a table of six entries of its own (not
// the listener's), read once at start. Flags, HTTPAdmin and HTTPNetworkAccess
// may change later through the settings editor; the others take effect when
// the process starts again.
#pragma once

#include "settings/ini_settings.h"
#include "settings/server_settings.h"

#include <cstdint>

// The process's copy of Flags (default 6; the listener's own copy is
// ini_flags).
extern std::uint32_t ini_hflags;
// LogDir as this process read it: the audit files and graph images.
extern char ini_hlog_dir[1024];
// HTTPPort, HTTPAdmin, Path and HTTPNetworkAccess go to the values of
// server_settings.h (ini_http_port, ini_http_admin, ini_install_path,
// ini_http_acl), which in this process are its own.

// Flags (required, 6), HTTPPort (8890), HTTPAdmin ("disabled"), Path (the
// installation path), LogDir (""), HTTPNetworkAccess (""); ended by an entry
// with a null key.
extern ini_setting kivs_http_ini_settings[];

// Reads the table (no trace, no hook, the listener's entries admitted):
// read_ini_settings's result and message.
int read_http_settings(const char **message);

// True when HTTPAdmin is "disabled" in any case: the administrator logon is
// off.
bool kivs_http_admin_disabled();
