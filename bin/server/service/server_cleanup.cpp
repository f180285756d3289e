// The end of a client connection: every record of the serving process is
// freed, connections are disconnected from their drivers first (an open
// transaction is rolled back), and the log is closed.
#include <cstdlib>
#include <cstring>

#include "kivlog.h"
#include "service/server_handles.h"

// Tears down a client's records from the innermost outwards: kivs_cleanup takes each connection of
// an environment, has its driver side disconnected, drops its statements and descriptors, then
// frees the connection and finally the environment itself. Driver failures on the way are logged
// at most and do not stop the teardown. The lists are consumed from the head, and a four-byte tag
// is checked before a record is used.
void disconnect_from_driver(server_dbc *dbc)
{
    if (kivlog_on(KIVLOG_INTERNAL))
        log_msg("\tDisconnecting from driver with %p(%p)\n", static_cast<void *>(dbc), dbc->driver);
    SQLRETURN rc = SQLDisconnect(dbc->driver);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        // Five SQLSTATE characters and a terminator; the comparison below covers just the five.
        SQLCHAR state[6] = {};
        const SQLRETURN got = SQLGetDiagField(SQL_HANDLE_DBC, dbc->driver, 1, SQL_DIAG_SQLSTATE, state,
                                              sizeof state, nullptr);
        if (got == SQL_SUCCESS || got == SQL_SUCCESS_WITH_INFO) {
            // 25000 means a transaction is still open, which makes SQLDisconnect fail and leaves
            // the connection up. Ending the transaction first lets the second SQLDisconnect go
            // through; other states get no retry.
            if (std::memcmp(state, "25000", 5) == 0) {
                const SQLRETURN back = SQLEndTran(SQL_HANDLE_DBC, dbc->driver, SQL_ROLLBACK);
                if (kivlog_on(KIVLOG_INTERNAL))
                    log_msg(back == SQL_SUCCESS || back == SQL_SUCCESS_WITH_INFO
                                ? "\t\ttransaction rolled back\n"
                                : "\t\tSQLEndTran/ROLLBACK failed\n");
                SQLDisconnect(dbc->driver);
            }
        } else if (kivlog_on(KIVLOG_INTERNAL)) {
            log_msg("\t\tno SQLSTATE available\n");
            log_msg("\t\tdo not know whether to roll back or not\n");
        }
    }
    rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc->driver);
    if (kivlog_on(KIVLOG_INTERNAL)) {
        if (rc == SQL_SUCCESS)
            log_msg("\tDriver connection freed\n");
        else
            log_msg("\tFailed SQLFreeHandle(%p)=%d\n", dbc->driver, rc);
    }
    dbc->driver = SQL_NULL_HDBC;
}

namespace {

// Frees a connection's statements and descriptors; a record with a wrong tag
// ends the walk of its list.
void cleanup_children(server_dbc *dbc)
{
    // Each pass takes the head again, so the loop advances only because LIST_REMOVE unlinks it. A
    // non-null result means the removal failed, and going on would meet the same record forever.
    while (server_stmt *s = dbc->statements) {
        if (!stmt_tag_ok(s)) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("\tStatement %p invalid - skipping\n", static_cast<void *>(s));
            // The next pointer of a record with a wrong tag can't be relied on, so the rest of the
            // list is abandoned with it.
            dbc->statements = nullptr;
            break;
        }
        // Disconnecting releases the connection's statement handles in the driver manager, so the
        // old value must not be used during removal.
        s->peer.driver = SQL_NULL_HSTMT;
        if (find_statement_in_list(dbc, s, nullptr, LIST_REMOVE)) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("Failed to cleanup statement %p\n", static_cast<void *>(s));
            break;
        }
    }
    while (server_desc *d = dbc->descriptors) {
        if (std::memcmp(d->tag, SDES_TAG, 4) != 0) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("\tDescriptor %p invalid - skipping\n", static_cast<void *>(d));
            dbc->descriptors = nullptr;
            break;
        }
        d->driver = SQL_NULL_HDESC;
        if (find_descriptor_in_list(dbc, d->owner, d, nullptr, LIST_REMOVE)) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("Failed to cleanup descriptor %p\n", static_cast<void *>(d));
            break;
        }
    }
}

}  // namespace

void kivs_cleanup(server_env *env)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY))
        log_msg("kivs_cleanup(%p)\n", static_cast<void *>(env));
    if (!env || std::memcmp(env->tag, ENV_TAG, 4) != 0) {
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("-kivs_cleanup() - ENV handle already freed\n");
        return;
    }
    // Connections go before the environment because ODBC refuses to free an environment handle
    // that still has connections allocated on it.
    while (server_dbc *dbc = env->connections) {
        if (std::memcmp(dbc->tag, DBC_TAG, 4) != 0) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("\tkivs_cleanup() - Invalid DBC %p - already freed?", static_cast<void *>(dbc));
            // Ends only the connection walk; the environment below is still released.
            env->connections = nullptr;
            break;
        }
        if (dbc->driver)
            disconnect_from_driver(dbc);
        cleanup_children(dbc);
        clear_error_list(&dbc->diag);
        // The successor has to be read before the record is freed.
        env->connections = dbc->next;
        // The id leaves the handle table while the record still exists, so it can't resolve to
        // freed memory.
        handle_unregister(dbc->id);
        std::memset(dbc->tag, 0, 4);
        std::free(dbc);
    }
    clear_error_list(&env->diag);
    if (env->driver) {
        if (kivlog_on(KIVLOG_INTERNAL))
            log_msg("\tFreeing driver environment %p\n", env->driver);
        const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_ENV, env->driver);
        if (rc != SQL_SUCCESS && kivlog_on(KIVLOG_INTERNAL))
            log_msg("\tFailed SQLFreeHandle(%p)=%d\n", env->driver, rc);
    }
    handle_unregister(env->id);
    std::memset(env->tag, 0, 4);
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("-kivs_cleanup(%p)\n", static_cast<void *>(env));
    std::free(env);
}

void kivs_cleanup_all()
{
    for (void *env : handle_records(SERVER_KIND_ENV))
        kivs_cleanup(static_cast<server_env *>(env));
    // Closed last, since kivs_cleanup logs through it.
    log_close();
}

void kivs_terminate(void * /*unused*/)
{
    kivs_cleanup_all();
}
