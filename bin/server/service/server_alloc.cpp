// Allocation and freeing of the server records: the handlers of
// sql_alloc_handle and sql_free_handle.
//
// Each record wraps a driver-manager handle. A driver failure is answered with
// the driver manager's code and leaves no record behind (allocation) or the
// record as it was (freeing), so the driver's diagnostics stay readable.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kiv_paths.h"
#include "kivlog.h"
#include "rpc_server_calls.h"
#include "service/server_bind_calls.h"
#include "service/server_diag_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"
#include "service/server_session.h"

namespace {

constexpr const char ALLOC[] = "sql_alloc_handle";
constexpr const char FREE[] = "sql_free_handle";

// Makes the driver manager's environment first and the record second, so a failure at the second
// step has just one handle to give back. The client receives the registered id, not a pointer.
SQLRETURN alloc_env(RpcHandle *rpc, SQLINTEGER odbc_version, std::uint32_t *out)
{
    // Tested before the log is opened or the driver manager is called, so a refused request leaves
    // nothing to undo.
    if (!server_logon_done(rpc)) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (no logon)\n", ALLOC);
        return SQL_ERROR;
    }
    early_log_start();
    log_init("qmkivserver.log", kiv_paths::server_settings, LOG_INIT_TIME_PREFIX);
    SQLHENV henv = SQL_NULL_HENV;
    // SQLAllocEnv is the ODBC 2 entry point, and the driver manager gives its environment ODBC 2
    // behaviour. An environment from SQLAllocHandle has no declared version until the application
    // sets SQL_ATTR_ODBC_VERSION.
    const SQLRETURN rc = odbc_version == SQL_OV_ODBC2
                             ? SQLAllocEnv(&henv)
                             : SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (drivers SQLAllocHandleSQLAllocEnv failed)\n", ALLOC, rc);
        return rc;
    }
    // Zeroed memory gives the record an empty connection list, which alloc_dbc and free_env rely
    // on.
    auto *env = static_cast<server_env *>(std::calloc(1, sizeof(server_env)));
    if (env) {
        std::memcpy(env->tag, ENV_TAG, 4);
        env->driver = henv;
        env->diag.error_remaining = -1;
        env->diag.handle_type = SQL_HANDLE_ENV;
        // Any version other than SQL_OV_ODBC2 is stored as SQL_OV_ODBC3, so later code meets just
        // these two values.
        env->odbc_version = odbc_version == SQL_OV_ODBC2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
        env->id = handle_register(SERVER_KIND_ENV, env);
    }
    // An id of 0 means that registration failed. It is handled like a failed allocation, because
    // the client would have no way to name the record.
    if (!env || env->id == 0) {
        // No record can stand for the driver's environment: give it back.
        std::free(env);
        SQLFreeHandle(SQL_HANDLE_ENV, henv);
        KIVS_LOG_EXIT("-%s()=SQL_ERROR(Failed to allocate %d bytes for environment)\n", ALLOC,
                 static_cast<int>(sizeof(server_env)));
        return SQL_ERROR;
    }
    // Registered once the environment is complete, and again for each further environment;
    // free_env removes it with the last one.
    RPCRegisterTerminateFn(rpc, kivs_terminate, nullptr);
    *out = env->id;
    return rc;
}

// Makes a connection under an environment that is already registered. The record is linked into
// the environment's list as the last step, so the failure paths have nothing to unlink.
SQLRETURN alloc_dbc(RpcHandle *rpc, std::uint32_t input, std::uint32_t *out)
{
    server_env *env = lookup_env(input);
    if (!env) {
        KIVS_LOG_EXIT("-%s()=SQL_INVALID_HANDLE (Invalid environment handle)\n", ALLOC);
        return SQL_INVALID_HANDLE;
    }
    SQLHDBC hdbc = SQL_NULL_HDBC;
    // On failure the driver manager keeps its diagnostics on the parent environment handle, so
    // nothing is posted here.
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env->driver, &hdbc);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (SQLAllocHandle() failed for connection)\n", ALLOC, rc);
        return rc;
    }
    auto *dbc = static_cast<server_dbc *>(std::calloc(1, sizeof(server_dbc)));
    if (dbc) {
        std::memcpy(dbc->tag, DBC_TAG, 4);
        dbc->driver = hdbc;
        dbc->diag.error_remaining = -1;
        dbc->diag.handle_type = SQL_HANDLE_DBC;
        // free_dbc follows this pointer back to the list that holds the record.
        dbc->env = env;
        dbc->process_id = static_cast<std::int32_t>(getpid());
        dbc->default_param_size = 255;
        dbc->rpc = rpc;
        dbc->id = handle_register(SERVER_KIND_DBC, dbc);
    }
    if (!dbc || dbc->id == 0) {
        std::free(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
        // The error goes to the environment, since there is no connection record left to carry it.
        kivs_post_no_memory(&env->diag, nullptr);
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (Memory allocation for connection_t failed)\n", ALLOC);
        return SQL_ERROR;
    }
    // New connections go in at the head, so the list runs from newest to oldest.
    dbc->next = env->connections;
    env->connections = dbc;
    *out = dbc->id;
    return rc;
}

// Unlike the two functions above, this one leaves the building of the record to the list routine,
// which is given the driver's handle and asked to create an entry for it.
SQLRETURN alloc_stmt(std::uint32_t input, std::uint32_t *out)
{
    server_dbc *dbc = lookup_dbc(input);
    if (!dbc) {
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-sql_alloc_handle()=SQL_INVALID_HANDLE\n");
        return SQL_INVALID_HANDLE;
    }
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc->driver, &hstmt);
    if (!kivs_succeeded(rc))
        return rc;
    // The null argument stands where a removal passes an existing record; here the driver's handle
    // identifies the statement.
    server_stmt *stmt = find_statement_in_list(dbc, nullptr, hstmt, LIST_CREATE);
    if (!stmt) {
        // The connection carries the HY001 posted by the list routine, and
        // whatever the driver said of the statement it made goes with it
        // before the statement goes.
        load_sql_diags(SQL_HANDLE_DBC, dbc, SQL_HANDLE_STMT, hstmt);
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
        return SQL_ERROR;
    }
    kivs_init_attr_cache(stmt);
    *out = stmt_identity(stmt);
    return rc;
}

// Makes an explicitly allocated descriptor, which belongs to the connection and not to a
// statement.
SQLRETURN alloc_desc(std::uint32_t input, std::uint32_t *out)
{
    server_dbc *dbc = lookup_dbc(input);
    if (!dbc)
        return SQL_INVALID_HANDLE;
    SQLHDESC hdesc = SQL_NULL_HDESC;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DESC, dbc->driver, &hdesc);
    if (!kivs_succeeded(rc))
        return rc;
    // The first null is the owner. free_desc depends on it: a descriptor with an owner cannot be
    // freed by the client.
    server_desc *desc = find_descriptor_in_list(dbc, nullptr, nullptr, hdesc, LIST_CREATE);
    if (!desc) {
        // The driver's handle is released before the error is posted, and the posting routine's
        // return value becomes the answer.
        SQLFreeHandle(SQL_HANDLE_DESC, hdesc);
        return kivs_post_no_memory(&dbc->diag, dbc);
    }
    desc->diag.handle_type = SQL_HANDLE_DESC;
    *out = desc->id;
    return rc;
}

// Statements and descriptor records left under a connection whose driver
// connection is gone (the driver manager freed their handles with it).
void drop_children(server_dbc *dbc)
{
    // Each pass takes the head of the list, and a nonzero result means that it was not removed.
    // The loop must then stop, or it would meet the same head for ever.
    while (server_stmt *s = dbc->statements) {
        s->peer.driver = SQL_NULL_HSTMT;
        if (find_statement_in_list(dbc, s, nullptr, LIST_REMOVE))
            break;
    }
    // The descriptor's own owner is passed on, so this loop handles descriptors with an owner as
    // well as those without, whereas free_desc handles only the latter.
    while (server_desc *d = dbc->descriptors)
        if (find_descriptor_in_list(dbc, d->owner, d, nullptr, LIST_REMOVE))
            break;
}

// The caller must already have taken the record out of its environment's list, because that list
// is not touched here. Children go first, since their removal still needs the connection record.
void free_dbc_record(server_dbc *dbc)
{
    drop_children(dbc);
    handle_unregister(dbc->id);
    clear_error_list(&dbc->diag);
    std::memset(dbc->tag, 0, 4);
    std::free(dbc);
}

// Expects an empty connection list: connection records left on it would keep a pointer to freed
// memory.
void free_env_record(server_env *env)
{
    handle_unregister(env->id);
    clear_error_list(&env->diag);
    std::memset(env->tag, 0, 4);
    std::free(env);
}

// The driver manager decides first. If it refuses, the record, its connections and the terminate
// routine all stay as they were, and the client can try again with the same id.
SQLRETURN free_env(RpcHandle *rpc, server_env *env)
{
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env->driver);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s=%d (Failed to free ENV in driver)\n", FREE, rc);
        return rc;
    }
    env->driver = SQL_NULL_HENV;
    // Connection records cannot remain (the driver refuses to free an
    // environment with connections), but none may outlive its environment.
    while (server_dbc *dbc = env->connections) {
        // The next pointer lives in the record about to be freed, so the head moves on before the
        // free.
        env->connections = dbc->next;
        free_dbc_record(dbc);
    }
    free_env_record(env);
    // The record has already been unregistered, so an empty set means this was the last
    // environment. With two environments, freeing the first keeps the routine and freeing the
    // second removes it.
    if (handle_records(SERVER_KIND_ENV).empty())
        RPCRegisterTerminateFn(rpc, nullptr, nullptr);
    return rc;
}

// Frees in the order driver handle, list link, record. Each step can still report an error on the
// connection, because the record goes last.
SQLRETURN free_dbc(server_dbc *dbc)
{
    server_env *env = dbc->env;
    // The liveness test has to stand first: the tag is read through env, which may be done only
    // once the pointer is known to belong to a registered environment.
    if (!handle_is_live(SERVER_KIND_ENV, env) || std::memcmp(env->tag, ENV_TAG, 4) != 0) {
        post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_INTERNAL, "General error: Internal server error (sql_free_handle)");
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=SQL_ERROR (Back reference %p to env is invalid)\n", FREE, static_cast<void *>(env));
        return SQL_ERROR;
    }
    // The driver manager refuses this while the connection is still open, and the client must
    // disconnect first.
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc->driver);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (Failed to free DBC in driver)\n", FREE, rc);
        return rc;
    }
    dbc->driver = SQL_NULL_HDBC;
    // link points at the pointer that leads to the record, so the head needs no special case. In a
    // list A, B, C, freeing B stops at A's next field, which then receives C; freeing A stops at
    // env->connections.
    server_dbc **link = &env->connections;
    while (*link && *link != dbc)
        link = &(*link)->next;
    // The record is not freed on this path, and it carries the error just posted.
    if (!*link) {
        post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_FAILED,
                          "General error: Consistency check error removing connection handle");
        KIVS_LOG_EXIT("-%s()=SQL_ERROR DBC not found)\n", FREE);
        return SQL_ERROR;
    }
    *link = dbc->next;
    free_dbc_record(dbc);
    return rc;
}

// Checks the parent connection, then frees the driver's statement, then removes the record through
// the list routine, which needs a live connection.
SQLRETURN free_stmt(server_stmt *stmt)
{
    auto *dbc = static_cast<server_dbc *>(stmt->connection);
    // Same order as in free_dbc: liveness before the tag. The error is posted without a
    // connection, as this one failed the check.
    if (!handle_is_live(SERVER_KIND_DBC, dbc) || std::memcmp(dbc->tag, DBC_TAG, 4) != 0) {
        post_server_error(&stmt->diag, nullptr, "HY000", KIVS_NATIVE_INTERNAL, "General error: Internal server error (sql_free_handle)");
        if (kivlog_on(KIVLOG_EXIT))
            log_msg("-%s()=SQL_ERROR (Back reference %p to dbc is invalid)\n", FREE, static_cast<void *>(dbc));
        return SQL_ERROR;
    }
    // Freeing the statement in the driver also closes its cursor and discards pending results, so
    // the client need not do so beforehand.
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt->peer.driver);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s=%d (Drivers SQLFreeHandle failed)\n", FREE, rc);
        return rc;
    }
    // Cleared before the removal, so that the record no longer names a handle that the driver
    // manager has released.
    stmt->peer.driver = SQL_NULL_HSTMT;
    if (find_statement_in_list(dbc, stmt, nullptr, LIST_REMOVE)) {
        post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_FAILED, "General error: Failed to remove statement");
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (find_statement_in_list(REMOVE_IF_FOUND) failed)\n", FREE);
        return SQL_ERROR;
    }
    return rc;
}

// Frees only descriptors that the client allocated itself; the record stays until the driver has
// agreed.
SQLRETURN free_desc(server_desc *desc)
{
    server_dbc *dbc = desc->dbc;
    // Either sign is enough to refuse. An automatic descriptor lives and dies with its statement,
    // so it is turned away before the driver is called.
    if (desc->owner || desc->alloc_type == SQL_DESC_ALLOC_AUTO) {
        post_server_error(&desc->diag, dbc, "HY017", 0,
                          "Invalid use of an automatically allocated descriptor handle");
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (can't free implicit descriptor)\n", FREE);
        return SQL_ERROR;
    }
    if (!handle_is_live(SERVER_KIND_DBC, dbc)) {
        post_server_error(&desc->diag, nullptr, "HY000", KIVS_NATIVE_INTERNAL, "General error: Internal server error (sql_free_handle)");
        return SQL_ERROR;
    }
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DESC, desc->driver);
    if (!kivs_succeeded(rc)) {
        KIVS_LOG_EXIT("-%s()=%d (Failed to free drivers DESC)\n", FREE, rc);
        return rc;
    }
    desc->driver = SQL_NULL_HDESC;
    // The owner is null here because the test above has already turned away every descriptor that
    // has one.
    if (find_descriptor_in_list(dbc, nullptr, desc, nullptr, LIST_REMOVE)) {
        post_server_error(&desc->diag, dbc, "HY000", KIVS_NATIVE_FAILED, "General error: Failed to remove descriptor");
        return SQL_ERROR;
    }
    return rc;
}

}  // namespace

// Sends the request to the function for its type. odbc_version matters only for an environment,
// and input, the parent's id, only for the other three. The output is set to 0 first, so a failed
// call hands back no id; output itself must not be null.
SQLRETURN s_sql_alloc_handle(RpcHandle *rpc, SQLINTEGER odbc_version, SQLSMALLINT type,
                             std::uint32_t input, std::uint32_t *output)
{
    if (kivlog_on(KIVLOG_ENTRY))
        log_msg("%s(%p,%lu,%ld,%p,%p)\n", ALLOC, static_cast<void *>(rpc),
                static_cast<unsigned long>(odbc_version), static_cast<long>(type),
                reinterpret_cast<void *>(static_cast<std::uintptr_t>(input)), static_cast<void *>(output));
    *output = 0;
    SQLRETURN rc;
    switch (type) {
    case SQL_HANDLE_ENV: rc = alloc_env(rpc, odbc_version, output); break;
    case SQL_HANDLE_DBC: rc = alloc_dbc(rpc, input, output); break;
    case SQL_HANDLE_STMT: rc = alloc_stmt(input, output); break;
    case SQL_HANDLE_DESC: rc = alloc_desc(input, output); break;
    default:
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (unknown Handle type)\n", ALLOC);
        return SQL_ERROR;
    }
    // Only a success is logged here, with the new id; the functions above write their own lines
    // for the failures they log.
    if (kivs_succeeded(rc) && kivlog_on(KIVLOG_EXIT))
        log_msg("-%s(*O=%p)=%d\n", ALLOC, reinterpret_cast<void *>(static_cast<std::uintptr_t>(*output)), rc);
    return rc;
}

// Turns the client's id into a record of the requested type and passes it to the matching free
// function. An id that does not open gives SQL_INVALID_HANDLE before anything is freed.
SQLRETURN s_sql_free_handle(RpcHandle *rpc, SQLSMALLINT type, std::uint32_t handle)
{
    if (kivlog_on(KIVLOG_ENTRY))
        log_msg("%s(%d,%p)\n", FREE, type, reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle)));
    // The ODBC handle types run from 1 (environment) to 4 (descriptor), so 0 and 5 are both
    // refused here.
    if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) {
        KIVS_LOG_EXIT("-%s()=SQL_ERROR (unknown handle type)\n", FREE);
        return SQL_ERROR;
    }
    SQLRETURN rc = SQL_ERROR;
    switch (type) {
    case SQL_HANDLE_ENV: {
        server_env *env = kivs_open<server_env>(handle, FREE);
        if (!env)
            return SQL_INVALID_HANDLE;
        // The RPC handle is needed only in this case, for removing the terminate routine with the
        // last environment.
        rc = free_env(rpc, env);
        break;
    }
    case SQL_HANDLE_DBC: {
        server_dbc *dbc = kivs_open<server_dbc>(handle, FREE);
        if (!dbc)
            return SQL_INVALID_HANDLE;
        rc = free_dbc(dbc);
        break;
    }
    case SQL_HANDLE_STMT: {
        server_stmt *stmt = kivs_open<server_stmt>(handle, FREE);
        if (!stmt)
            return SQL_INVALID_HANDLE;
        rc = free_stmt(stmt);
        break;
    }
    // After the range check only SQL_HANDLE_DESC can reach the default branch. Widening that check
    // would send new types here as descriptors.
    default: {
        server_desc *desc = kivs_open<server_desc>(handle, FREE);
        if (!desc)
            return SQL_INVALID_HANDLE;
        rc = free_desc(desc);
        break;
    }
    }
    // The line gives just the result, because after a success the record no longer exists.
    if (kivlog_on(KIVLOG_EXIT))
        log_msg("-sql_free_handle(...)=%d\n", rc);
    return rc;
}
