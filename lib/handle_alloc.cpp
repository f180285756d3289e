// Allocation of the client's handles: SQLAllocHandle, SQLAllocHandleStd and
// the ODBC 2 allocators end here.
//
// A statement and a user descriptor exist on the server first; a local step
// that fails after the remote allocation frees the server's handle again, so
// that nothing is left behind on either side.
#include "handles.h"

#include <cstdlib>
#include <cstring>

#include "attrs.h"
#include "client_diag.h"
#include "handle_registry.h"
#include "kivlog.h"
#include "odbc_ini.h"
#include "rpc_client_calls.h"

namespace {

// The attributes that give a statement's implicit descriptors, in the order
// APD, ARD, IPD, IRD of the statement's descriptor slots.
constexpr SQLINTEGER implicit_desc_attrs[4] = {SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC,
                                               SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC};
constexpr int TRACE_KEY_BYTES = 20;

// Gives back a server handle after a later local step has failed. The result is dropped on
// purpose: the caller is already reporting the failure that led here, and a second error would
// hide it. A remote value of 0 stands for no handle, so nothing is sent for it.
void free_remote(client_dbc *dbc, SQLSMALLINT type, std::uint32_t remote)
{
    if (remote != 0)
        sql_free_handle(dbc->rpc, type, remote);
}

// The [odbc] Trace key of the odbc.ini at path: tracing from the start when
// it reads as a nonzero number.
void trace_from_ini(const char *path)
{
    // Without a registry object the key cannot be read, and tracing keeps whatever state it had.
    registry *reg = open_registry();
    if (!reg)
        return;
    set_config(reg, path);
    char trace[TRACE_KEY_BYTES] = {};
    get_profile_string(reg, 2, "odbc", "Trace", "", trace, sizeof trace);
    close_registry(reg);
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix, and the test below wants the whole text consumed.
    // So "1" and "0x10" (16) switch tracing on, "0" leaves it alone, and "1abc" is ignored because
    // end stops at the "a".
    const unsigned long value = std::strtoul(trace, &end, 0);
    if (trace[0] != '\0' && *end == '\0' && value != 0)
        kivc_set_trace(nullptr, 1);
}

// Sets up logging and tracing before anything can fail, so that even a call with a null output
// pointer is logged under the ini file's settings. There is no parent record to hold a diagnostic,
// so each failure hands its text back through reason instead.
SQLRETURN new_environment(SQLHANDLE *output, const char **reason)
{
    early_log_start();
    char ini_path[1024] = {};
    const bool found = choose_ini_source(nullptr, nullptr, ini_path, sizeof ini_path, nullptr, 0, nullptr) == 0;
    if (!found)
        std::strcpy(ini_path, "Not_Found");
    // The log first: its Logging setting would otherwise undo the trace.
    log_init("qmkivclient.log", ini_path, 0);
    if (found)
        trace_from_ini(ini_path);
    if (!output) {
        *reason = "no where to put output handle";
        return SQL_ERROR;
    }
    client_env *env = allocate_environment();
    if (!env) {
        *reason = "allocate_environment failed";
        return SQL_ERROR;
    }
    // An environment has no parent list; the registry entry is its only link. If that entry cannot
    // be made, the record has nothing else attached and a plain free is enough.
    if (add_handle_to_list(KIVC_HANDLE_ENV, env) != 0) {
        std::free(env);
        *reason = "failed to add ENV handle to linked list";
        return SQL_ERROR;
    }
    *output = env;
    if (kivlog_on(KIVLOG_DETAIL))
        log_msg("\tReturned handle = %p\n", static_cast<void *>(env));
    return SQL_SUCCESS;
}

// Purely local work: no server call is made here, and the diagnostics go on the environment
// because the new record does not exist yet or is about to vanish.
SQLRETURN new_connection(client_env *env, SQLHANDLE *output)
{
    if (!output)
        return kivc_fail(&env->diag, nullptr, "HY009", 0, "Invalid use of null pointer");
    client_dbc *dbc = allocate_connection(env);
    if (!dbc)
        return kivc_fail(&env->diag, nullptr, "HY013", KIVC_NATIVE_DBC_ALLOC, "Memory Management Error");
    // Both memberships are needed: the environment's list keeps free_environment from freeing a
    // parent still in use, and the registry makes kivc_chk_handle accept the handle. Registration
    // comes last, so its failure only has to undo the link and the allocation, and output is not
    // written.
    add_to_ll(KIVC_HANDLE_DBC, &env->first_connection, dbc);
    if (add_handle_to_list(KIVC_HANDLE_DBC, dbc) != 0) {
        remove_from_ll(KIVC_HANDLE_DBC, &env->first_connection, dbc);
        std::free(dbc);
        return kivc_fail(&env->diag, nullptr, "HY013", KIVC_NATIVE_DBC_REGISTER, "Memory Management Error");
    }
    *output = dbc;
    return SQL_SUCCESS;
}

// Frees the local records of a statement whose making failed part way: its
// implicit descriptors (unregistered and unlinked as far as they got) and the
// statement itself.
void undo_statement(client_dbc *dbc, client_stmt *stmt, client_desc *const *descs, bool linked)
{
    // The array is filled from the front, so a failed allocation leaves null entries behind it. If
    // the third one fails, entries 0 and 1 are freed here and 2 and 3 are skipped.
    for (int i = 0; i < 4; ++i) {
        client_desc *d = descs[i];
        if (!d)
            continue;
        if (linked) {
            // With linked set, all four descriptors are on the connection's list, but registration
            // may have stopped early. Removing an unregistered one just returns -1, which is
            // ignored here. Both removals must come before the free, because unlinking reads and
            // writes the record's links.
            remove_handle_from_list(KIVC_HANDLE_DESC, d);
            remove_from_ll(KIVC_HANDLE_DESC, &dbc->first_descriptor, d);
        }
        std::free(d);
    }
    if (linked)
        remove_from_ll(KIVC_HANDLE_STMT, &dbc->first_statement, stmt);
    // The statement needs no registry removal: its own registration is the last step of
    // new_statement, so whenever this function runs it has not succeeded. The server's handle is
    // not touched either; the caller frees it with free_remote.
    free_statement(stmt);
}

// Builds a statement in three stages: the server's handle and its four descriptor handles, then
// the local records, then the lists and the registry. A failure in a later stage undoes the
// earlier ones, local records first and the server's handle after them. Output is set to null
// before the first stage and gets the statement only when all three are done, so a failed call
// never leaves a half-made handle with the application.
SQLRETURN new_statement(client_dbc *dbc, SQLHANDLE *output)
{
    const char *server = kivc_server_name(dbc);
    if (!output)
        return kivc_fail(&dbc->diag, server, "HY009", 0, "Invalid use of null pointer");
    *output = SQL_NULL_HANDLE;
    if (!dbc->rpc)
        return kivc_fail(&dbc->diag, server, "08003", 0, "Connection does not exist");

    std::uint32_t remote = 0;
    const SQLRETURN rc = sql_alloc_handle(dbc->rpc, static_cast<SQLINTEGER>(dbc->environment->odbc_version),
                                          SQL_HANDLE_STMT, dbc->remote_connection, &remote);
    // A refusal by the server is passed on as it is, with no local diagnostic posted; nothing has
    // been allocated on the client yet.
    if (!SQL_SUCCEEDED(rc))
        return rc;
    std::uint32_t remote_descs[4] = {};
    // A descriptor handle that cannot be fetched does not fail the statement. It is recorded as 0,
    // the value used throughout for having no server handle.
    for (int i = 0; i < 4; ++i)
        if (!SQL_SUCCEEDED(sql_get_stmt_attr_handle(dbc->rpc, remote, implicit_desc_attrs[i], &remote_descs[i])))
            remote_descs[i] = 0;

    client_stmt *stmt = allocate_statement(dbc);
    if (!stmt) {
        free_remote(dbc, SQL_HANDLE_STMT, remote);
        return kivc_fail(&dbc->diag, server, "HY001", 0, "Memory allocation error");
    }
    stmt->diag.handle_type = SQL_HANDLE_STMT;
    // A connection-wide block size of 1 or more is copied and flagged as set; 0 or a negative
    // value leaves the statement as allocate_statement made it. With 100 on the connection, the
    // statement starts with block_size 100 and STMT_BLOCK_SIZE_SET. The copy is taken once, here,
    // so this code does not carry a later change on the connection over to this statement.
    if (dbc->block_fetch_size >= 1) {
        stmt->block_size = dbc->block_fetch_size;
        stmt->flags |= STMT_BLOCK_SIZE_SET;
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("\tInherited block fetch size %ld from dbc\n", static_cast<long>(dbc->block_fetch_size));
    }
    stmt->peer.remote = remote;

    client_desc *descs[4] = {};
    // All four descriptors are allocated before any is linked or registered. A failure in this
    // loop can therefore be undone with linked false, without touching the connection's lists.
    for (int i = 0; i < 4; ++i) {
        descs[i] = kivc_alloc_desc(dbc, stmt);
        if (!descs[i]) {
            undo_statement(dbc, stmt, descs, false);
            free_remote(dbc, SQL_HANDLE_STMT, remote);
            return kivc_fail(&dbc->diag, server, "HY013", KIVC_NATIVE_STMT_DESCS, "Memory Management Error");
        }
    }

    add_to_ll(KIVC_HANDLE_STMT, &dbc->first_statement, stmt);
    // These two tables and remote_descs must keep the APD, ARD, IPD, IRD order of
    // implicit_desc_attrs, since one index joins them. Index 1, for example, ties the server
    // handle fetched with SQL_ATTR_APP_ROW_DESC to implicit_ard and ard. Each current slot starts
    // out equal to its implicit one.
    void **implicit[4] = {&stmt->implicit_apd, &stmt->implicit_ard, &stmt->implicit_ipd, &stmt->implicit_ird};
    void **current[4] = {&stmt->apd, &stmt->ard, &stmt->ipd, &stmt->ird};
    bool registered = true;
    for (int i = 0; i < 4; ++i) {
        descs[i]->remote = remote_descs[i];
        add_to_ll(KIVC_HANDLE_DESC, &dbc->first_descriptor, descs[i]);
        // Once one registration fails, the short circuit skips the remaining ones, but the loop
        // still links every descriptor. That is what lets undo_statement unlink all four without
        // asking how far registration got.
        registered = registered && add_handle_to_list(KIVC_HANDLE_DESC, descs[i]) == 0;
        *implicit[i] = *current[i] = descs[i];
    }
    if (!registered || add_handle_to_list(KIVC_HANDLE_STMT, stmt) != 0) {
        undo_statement(dbc, stmt, descs, true);
        free_remote(dbc, SQL_HANDLE_STMT, remote);
        return kivc_fail(&dbc->diag, server, "HY013", KIVC_NATIVE_STMT_REGISTER, "Memory Management Error");
    }
    *output = stmt;

    // Runs after the statement is complete, because a failure here is only logged: the application
    // still gets its statement and SQL_SUCCESS, just without the attribute set on the server.
    if (dbc->option_flags & DBC_OPT_METADATA_ID_IDENTIFIERS) {
        if (kivlog_on(KIVLOG_DETAIL))
            log_msg("Requested to set SQL_ATTR_METADATA_ID to SQL_TRUE\n");
        if (!SQL_SUCCEEDED(sql_set_stmt_attr_integer(dbc->rpc, remote, SQL_ATTR_METADATA_ID, SQL_TRUE, 0)) &&
            kivlog_on(KIVLOG_DETAIL))
            log_msg("Failed to set SQL_ATTR_METADATA_ID to SQL_TRUE\n");
    }
    return SQL_SUCCESS;
}

// Makes a descriptor owned by the application, following the same order as new_statement: the
// server's handle first, then the local record, its link and its registration. The server refusing
// ends the call with its own result.
SQLRETURN new_descriptor(client_dbc *dbc, SQLHANDLE *output)
{
    const char *server = kivc_server_name(dbc);
    if (!output)
        return kivc_fail(&dbc->diag, server, "HY009", 0, "Invalid use of null pointer");
    if (!dbc->rpc)
        return kivc_fail(&dbc->diag, server, "08003", 0, "Connection does not exist");
    std::uint32_t remote = 0;
    const SQLRETURN rc = sql_alloc_handle(dbc->rpc, 0, SQL_HANDLE_DESC, dbc->remote_connection, &remote);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    // The null statement is what marks the record as DESC_ALLOC_USER. free_desc relies on that
    // type to free the server's handle as well, which it does not do for implicit descriptors.
    client_desc *desc = kivc_alloc_desc(dbc, nullptr);
    if (!desc) {
        free_remote(dbc, SQL_HANDLE_DESC, remote);
        return kivc_fail(&dbc->diag, server, "HY013", KIVC_NATIVE_DESC_ALLOC, "Memory Management Error");
    }
    add_to_ll(KIVC_HANDLE_DESC, &dbc->first_descriptor, desc);
    if (add_handle_to_list(KIVC_HANDLE_DESC, desc) != 0) {
        remove_from_ll(KIVC_HANDLE_DESC, &dbc->first_descriptor, desc);
        std::free(desc);
        free_remote(dbc, SQL_HANDLE_DESC, remote);
        return kivc_fail(&dbc->diag, server, "HY013", KIVC_NATIVE_DESC_REGISTER, "Memory Management Error");
    }
    desc->remote = remote;
    *output = desc;
    return SQL_SUCCESS;
}

}  // namespace

// The zero fill matters as much as the assignments: it leaves first_connection and data_sources
// null, which free_environment tests. The tag must be in place before the handle is checked,
// because kivc_chk_handle compares it. The record is neither linked nor registered yet; that is
// the caller's part.
client_env *allocate_environment()
{
    auto *env = static_cast<client_env *>(std::calloc(1, sizeof(client_env)));
    if (!env)
        return nullptr;
    std::memcpy(env->tag, ENV_TAG, sizeof env->tag);
    env->odbc_version = SQL_OV_ODBC3;
    env->output_nts = SQL_TRUE;
    env->diag.handle_type = SQL_HANDLE_ENV;
    env->diag.error_remaining = -1;
    return env;
}

// Returns a connection that knows its environment but is not yet on its list. The zero fill leaves
// rpc null, which new_statement and new_descriptor report as 08003, and leaves the list heads and
// owned strings null, so that a connection that was never opened can be freed along the same path
// as a used one.
client_dbc *allocate_connection(client_env *env)
{
    auto *dbc = static_cast<client_dbc *>(std::calloc(1, sizeof(client_dbc)));
    if (!dbc)
        return nullptr;
    std::memcpy(dbc->tag, DBC_TAG, sizeof dbc->tag);
    dbc->environment = env;
    dbc->autocommit = SQL_AUTOCOMMIT_ON;
    dbc->login_timeout = DBC_DEFAULT_LOGIN_TIMEOUT;
    dbc->odbc_cursors = SQL_CUR_USE_DRIVER;
    dbc->ansi_app = SQL_TRUE;
    dbc->param_count_support = -1;
    dbc->default_param_size = DBC_DEFAULT_PARAM_SIZE;
    dbc->option_flags = DBC_OPT_METADATABLOCKFETCH;
    dbc->max_bookmark_size = DBC_DEFAULT_MAX_BOOKMARK;
    dbc->net_rcvlowat = dbc->net_rcvbuf = dbc->net_sndbuf = dbc->connect_attempts = -1;
    dbc->diag.handle_type = SQL_HANDLE_DBC;
    dbc->diag.error_remaining = -1;
    dbc->installer_library = init_unixodbc_functions(&dbc->profile_string, nullptr);
    return dbc;
}

// The statement argument alone decides the kind: given one, the descriptor is implicit and belongs
// to it; with null it is a user descriptor. The two fields must stay in step, since free_desc and
// freeup_descriptors treat a mismatch as an internal error. Linking, registration and the remote
// handle are left to the caller.
client_desc *kivc_alloc_desc(client_dbc *dbc, client_stmt *stmt)
{
    auto *desc = static_cast<client_desc *>(std::calloc(1, sizeof(client_desc)));
    if (!desc)
        return nullptr;
    std::memcpy(desc->tag, DESC_TAG, sizeof desc->tag);
    desc->connection = dbc;
    desc->statement = stmt;
    desc->alloc_type = stmt ? DESC_ALLOC_IMPLICIT : DESC_ALLOC_USER;
    desc->array_size = 1;
    desc->rowset_size = 1;
    desc->diag.handle_type = SQL_HANDLE_DESC;
    desc->diag.error_remaining = -1;
    return desc;
}

SQLRETURN kiv_SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE *output, const char **reason)
{
    const char *ignored = nullptr;
    if (!reason)
        reason = &ignored;
    switch (handle_type) {
    case SQL_HANDLE_ENV: return new_environment(output, reason);
    case SQL_HANDLE_DBC: return new_connection(static_cast<client_env *>(input), output);
    case SQL_HANDLE_STMT: return new_statement(static_cast<client_dbc *>(input), output);
    case SQL_HANDLE_DESC: return new_descriptor(static_cast<client_dbc *>(input), output);
    default:
        *reason = "invalid handle type";
        return SQL_ERROR;
    }
}
