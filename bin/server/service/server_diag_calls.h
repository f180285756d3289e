// The serving process's diagnostics: one list per handle made of the records
// the serving process posted itself (numbered from 1) followed by the
// driver's records of the wrapped handle (renumbered to follow them), and
// the two files they feed: the diagnostics text file in /tmp (log bit 0x80)
// and the failing-SQL log in LogDir.
//
// The handlers s_sql_get_diag_rec, s_sql_get_diag_field_*, s_sql_error are
// declared by the generated rpc_server_calls.h.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "service/server_handles.h"

// Appends every diagnostic record of the driver handle source (of
// source_type) to the list of the server record target (of target_type,
// 1 to 4; any other type does nothing). Each copy keeps the driver's
// connection name as component ("Quillmar ODBC" when it has none), its
// server name, native error, row and column, SQLSTATE and subclass origin;
// the driver's message is kept byte for byte (no component in front of it),
// inserted as text, never interpreted.
void load_sql_diags(int target_type, void *target, SQLSMALLINT source_type, SQLHANDLE source);

// Appends one line to the diagnostics text file ("sqlstate=", "native=",
// the quoted message, each only when given). Silently skipped when the file
// cannot be opened safely.
void log_diags(const char *sqlstate, const SQLINTEGER *native, const char *message);

// Appends one dated line for a failed statement's diagnostic to
// <LogDir>/kiv_sql.log. Skipped when LogDir is empty or the file cannot be
// opened safely.
void log_failing_sql_diags(const server_stmt *stmt, const char *sqlstate, const SQLINTEGER *native,
                           const char *message);

// The failing-SQL log's path for the current LogDir into out; false when
// LogDir is empty or the path does not fit.
bool failing_sql_log_path(char *out, std::size_t size);

// Shared by the diagnostics handlers: a handle of one of the four kinds, its
// own list and its driver handle (the statement record for a statement).
struct diag_target {
    diag_header *diag = nullptr;
    SQLHANDLE driver = nullptr;
    server_stmt *stmt = nullptr;
    bool driver_records = true;  // false after a refusal made before the driver was called
};

// Fills *t for a live handle of type (1 to 4); false (logged) otherwise.
bool kivs_find_diag_target(SQLSMALLINT type, std::uint32_t handle, diag_target *t, const char *name);

// Copies text into a buffer of room bytes (room >= 1), cut and terminated;
// the number of bytes written with the terminator.
std::int32_t kivs_copy_cut(char *out, std::int32_t room, const char *text);
