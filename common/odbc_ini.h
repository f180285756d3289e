// Which odbc.ini file the client reads a data source's definition and its
// {Settings} from.
//
// Candidates, in order (the first readable one that defines the wanted data
// source wins):
//   0  $ODBCINI                        user level
//   1  ./odbc.ini                      user level
//   2  ./.odbc.ini                     user level
//   3  $HOME/odbc.ini                  user level
//   4  $HOME/.odbc.ini                 user level
//   5  <password-file home>/odbc.ini   user level, only when HOME is unset
//   6  <password-file home>/.odbc.ini  user level, only when HOME is unset
//   7  /etc/odbc.ini                   system level
// When none qualifies, the profile object can be pointed at the driver
// manager's own profile reader instead (init_unixodbc_functions).
#pragma once

#include "registry.h"

#include "kiv_paths.h"

#include <cstddef>

// choose_ini_source flag: system data sources only (row 7).
inline constexpr unsigned long INI_SOURCE_SYSTEM_ONLY = 0x1;

// The system-level odbc.ini.
inline constexpr const auto &system_odbc_ini = kiv_paths::system_odbc_ini;

// Picks the file as above. dsn may be null: then any readable candidate will
// do. A chosen file's path is copied to path (length to *length when given)
// when it fits in path_size with its terminator, and 0 is returned (-1 when
// it does not fit). With no file and both reg and function given, reg is set
// to read through function, path becomes "", and 0 is returned. Otherwise,
// and for a null path, -1. Candidates longer than 1023 characters are
// skipped.
int choose_ini_source(registry *reg, registry_ini_function function, char *path, unsigned path_size,
                      std::size_t *length, unsigned long flags, const char *dsn);

// 1 when the file at path has a section header "[dsn]" (any letter case),
// else 0 (also for a file that cannot be opened). Only complete lines count:
// a last line without a line feed and a line longer than 1023 bytes are
// passed over, as are lines that, trimmed, start with "#" or not with "[".
int file_defines_dsn(const char *dsn, const char *path);
