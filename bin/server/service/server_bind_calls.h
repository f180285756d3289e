// The serving process's own buffers for bound columns, bound parameters and
// pointer-valued statement attributes (the handlers s_sql_bind_col,
// s_sql_bind_parameter, s_sql_set_stmt_attr_* and s_sql_get_stmt_attr_handle
// are declared by the generated rpc_server_calls.h).
#pragma once

#include <sql.h>

#include <cstdint>

#include "service/server_handles.h"

// 0 when array_size is not 0; for 0 posts HY000 native 19 "General error:
// Negative ArraySize (<name>)" on the statement and returns 1.
int check_array_size(server_stmt *stmt, SQLULEN array_size, const char *name);

// True for a statement attribute whose value is an address or a handle of
// the server's (the descriptors in force, the buffers that stand for the
// client's own, the asynchronous event and callback): its value never
// travels to the client, nor does a client's value reach the driver.
bool kivs_stmt_attr_is_address(SQLINTEGER attribute);

// The ODBC defaults of a new statement's attribute cache: CONCURRENCY
// read-only, RETRIEVE_DATA on, every other word 0.
void kivs_init_attr_cache(server_stmt *stmt);

// One driver-specific text or binary value of a statement, kept (in the
// list at stmt_record::driver_attr_values) until the attribute is set again.
struct kivs_attr_value {
    kivs_attr_value *next;
    SQLINTEGER attribute;
    char bytes[1];  // the value and a NUL after it
};

// Frees the buffers a statement holds outside its descriptors (the fetch
// bookmark, driver-specific attribute values). The driver must no longer
// hold them: its statement is freed or about to be.
void kivs_free_stmt_attr_buffers(server_stmt *stmt);
