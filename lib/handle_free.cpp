// Freeing the client's handles: SQLFreeHandle, SQLFreeStmt(SQL_DROP),
// SQLDisconnect and the ODBC 2 freeing calls end here.
//
// A statement and a user descriptor are freed on the server first; when the
// server refuses, the client record stays valid and registered, so that the
// application can try again.
#include "handles.h"

#include <cstdlib>
#include <cstring>

#include "client_diag.h"
#include "column_attributes.h"
#include "datasources.h"
#include "descriptor_records.h"
#include "handle_registry.h"
#include "param_descriptions.h"
#include "rpc_client_calls.h"
#include "statement_descriptors.h"

namespace {

// Once the tag is zeroed, the comparison in kivc_chk_handle no longer matches, so the record is
// refused even while its address is still registered.
void clear_tag(char (&tag)[4])
{
    std::memset(tag, 0, sizeof tag);
}

// Frees an environment only when its connections are gone, because each of them keeps a pointer
// back to it. The registry entry goes first: if that fails, the record is still whole and can
// carry the diagnostic.
SQLRETURN free_environment(client_env *env)
{
    if (env->first_connection)
        return kivc_fail(&env->diag, nullptr, "HY010", 0, "Function sequence error");
    const int removed = remove_handle_from_list(KIVC_HANDLE_ENV, env);
    if (removed != 0)
        return kivc_fail(&env->diag, nullptr, "HY000", KIVC_NATIVE_INTERNAL,
                         "General error: remove_handle_from_list(ENV,%p)=%d", static_cast<void *>(env), removed);
    if (env->data_sources)
        env->data_sources = enumerate_dsns(env->data_sources, false);
    clear_error_list(&env->diag);
    clear_tag(env->tag);
    std::free(env);
    return SQL_SUCCESS;
}

// Requires a disconnected connection, then clears what is left on the client: statements and
// descriptors, owned strings, the parent link, the registry entry and at last the record.
SQLRETURN free_connection(client_dbc *dbc)
{
    const char *server = kivc_server_name(dbc);
    client_env *env = dbc->environment;
    // The parent is checked before use, since unlinking further down may write to
    // env->first_connection.
    if (kivc_chk_handle(KIVC_HANDLE_ENV, env) != 0)
        return kivc_fail(&dbc->diag, server, "HY000", KIVC_NATIVE_NO_DBC,
                         "General error: Internal client error (FreeHandle)");
    // A connection that still has its rpc link must be disconnected first. Past this point rpc is
    // null, so the freeing done by disconnect_dbc sends nothing to the server.
    if (dbc->rpc)
        return kivc_fail(&dbc->diag, server, "HY010", 0, "Function sequence error");
    // Records left by a link that went away without a disconnect: nothing
    // remains on the server to free, only the client's copies.
    const SQLRETURN left = disconnect_dbc(dbc);
    if (!SQL_SUCCEEDED(left))
        return left;
    std::free(dbc->current_catalog);
    std::free(dbc->translate_lib);
    std::free(dbc->browse_string);
    dbc->current_catalog = dbc->translate_lib = dbc->browse_string = nullptr;
    // Pairs with the init_unixodbc_functions call made in allocate_connection.
    term_unixodbc_functions();
    remove_from_ll(KIVC_HANDLE_DBC, &env->first_connection, dbc);
    clear_tag(dbc->tag);
    const int removed = remove_handle_from_list(KIVC_HANDLE_DBC, dbc);
    if (removed != 0)
        return kivc_fail(&dbc->diag, server, "HY000", KIVC_NATIVE_INTERNAL,
                         "General error: remove_handle_from_list(DBC,%p)=%d", static_cast<void *>(dbc), removed);
    clear_error_list(&dbc->diag);
    std::free(dbc);
    return SQL_SUCCESS;
}

// Either sign is enough: an owning statement or the implicit allocation type. The application is
// thus refused a descriptor even if only one of the two fields marks it as implicit.
bool implicit(const client_desc *desc)
{
    return desc->statement || desc->alloc_type == DESC_ALLOC_IMPLICIT;
}

}  // namespace

// Frees the server's handle, then the implicit descriptors, then the client's data and record. The
// caller's pointer becomes null only at the very end, so a non-null pointer after the call means
// that the freeing did not finish.
SQLRETURN free_stmt(client_stmt **stmt_ptr)
{
    client_stmt *stmt = *stmt_ptr;
    auto *dbc = static_cast<client_dbc *>(stmt->connection);
    // After the link failed the server's handle is gone with its serving
    // process; the client's record is freed all the same.
    if (dbc->rpc && stmt->peer.remote != 0 && !dbc->link_dead) {
        const SQLRETURN rc = sql_free_handle(dbc->rpc, SQL_HANDLE_STMT, stmt->peer.remote);
        if (rc != SQL_SUCCESS)
            return rc;
        // Zeroed at once, so that if a later local step fails and the call is repeated, the server
        // is not asked to free the same handle twice.
        stmt->peer.remote = 0;
    }
    // Must run while the statement still exists: its descriptors are found by comparing their
    // statement field with this address, and errors are posted on its diagnostics.
    const SQLRETURN descs = freeup_descriptors(dbc, stmt);
    if (!SQL_SUCCEEDED(descs))
        return descs;
    kivc_free_param_descriptions(stmt);
    kivc_forget_column_attributes(stmt);
    std::free(stmt->block_status);
    stmt->block_status = nullptr;
    remove_from_ll(KIVC_HANDLE_STMT, &dbc->first_statement, stmt);
    clear_tag(stmt->tag);
    // The entry has to go before the memory does. The allocator may hand the same address to a new
    // record, and a leftover entry would then describe the wrong thing.
    const int removed = remove_handle_from_list(KIVC_HANDLE_STMT, stmt);
    if (removed != 0)
        return kivc_fail(&stmt->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_INTERNAL,
                         "General error: remove_handle_from_list(STMT,%p)=%d", static_cast<void *>(stmt), removed);
    free_statement(stmt);
    *stmt_ptr = nullptr;
    return SQL_SUCCESS;
}

// Handles both kinds of descriptor. A user descriptor is freed on the server and detached from the
// statements using it; an implicit one skips that block, having no separate remote free, and only
// its client record goes.
SQLRETURN free_desc(client_desc **desc_ptr)
{
    client_desc *desc = *desc_ptr;
    client_dbc *dbc = desc->connection;
    const char *server = kivc_server_name(dbc);
    if (desc->alloc_type == DESC_ALLOC_USER) {
        // A user descriptor never belongs to one statement, so an owner here means the record
        // contradicts itself. The call stops before anything is freed.
        if (desc->statement)
            return kivc_fail(&desc->diag, server, "HY000", KIVC_NATIVE_DESC_TYPE,
                             "General error: Internal descriptor type inconsistent");
        if (dbc->rpc && desc->remote != 0 && !dbc->link_dead) {
            const SQLRETURN rc = sql_free_handle(dbc->rpc, SQL_HANDLE_DESC, desc->remote);
            if (rc != SQL_SUCCESS)
                return rc;
            desc->remote = 0;
        }
        // Statements using this descriptor are switched back before its records and memory go;
        // otherwise their current slots would point to freed memory.
        kivc_restore_implicit_descs(desc);
    }
    kivc_release_desc_recs(desc, 0, DESC_RELEASE_ALL);
    remove_from_ll(KIVC_HANDLE_DESC, &dbc->first_descriptor, desc);
    const int removed = remove_handle_from_list(KIVC_HANDLE_DESC, desc);
    if (removed != 0)
        return kivc_fail(&desc->diag, server, "HY000", KIVC_NATIVE_INTERNAL,
                         "General error: remove_handle_from_list(CDESC,%p)=%d", static_cast<void *>(desc), removed);
    clear_tag(desc->tag);
    clear_error_list(&desc->diag);
    std::free(desc);
    *desc_ptr = nullptr;
    return SQL_SUCCESS;
}

// Walks the connection's descriptor list and frees each match: with an owner, just the descriptors
// of that statement; with null, whatever the list holds. Errors go on the owner when there is one,
// else on the connection. The first failure ends the walk, and descriptors not yet reached stay
// linked.
SQLRETURN freeup_descriptors(client_dbc *dbc, client_stmt *owner)
{
    diag_header *where = owner ? &owner->diag : &dbc->diag;
    const char *server = kivc_server_name(dbc);
    client_desc *next = nullptr;
    for (client_desc *d = dbc->first_descriptor; d; d = next) {
        if (kivc_chk_handle(KIVC_HANDLE_DESC, d) != 0)
            return kivc_fail(where, server, "HY000", KIVC_NATIVE_INTERNAL, "General error: Internal descriptor invalid");
        // Read ahead of the free, because free_desc releases the record and sets d to null. The
        // validity check above comes earlier still, so that the link is taken only from a
        // registered record.
        next = d->next;
        if (owner && d->statement != owner)
            continue;
        // A descriptor tied to a statement has to be implicit; a user one found here is reported
        // and not freed.
        if (owner && d->alloc_type != DESC_ALLOC_IMPLICIT)
            return kivc_fail(where, server, "HY000", KIVC_NATIVE_DESC_TYPE,
                             "General error: Internal descriptor type inconsistent");
        const SQLRETURN rc = free_desc(&d);
        if (!SQL_SUCCEEDED(rc))
            return rc;
    }
    return SQL_SUCCESS;
}

// Frees the connection's statements one after another with free_stmt, stopping at the first
// failure. As with the descriptors, the record is checked first and its next link saved before it
// is freed.
SQLRETURN freeup_statements(client_dbc *dbc)
{
    client_stmt *next = nullptr;
    for (client_stmt *s = dbc->first_statement; s; s = next) {
        if (kivc_chk_handle(KIVC_HANDLE_STMT, s) != 0)
            return kivc_fail(&dbc->diag, kivc_server_name(dbc), "HY000", KIVC_NATIVE_INTERNAL,
                             "General error: Internal statement invalid");
        next = s->next;
        const SQLRETURN rc = free_stmt(&s);
        if (!SQL_SUCCEEDED(rc))
            return rc;
    }
    return SQL_SUCCESS;
}

// Statements go first because each takes its implicit descriptors along. With two statements and
// one user descriptor, the list starts with nine entries; freeing the statements removes eight,
// and the second step finds only the user descriptor. That is why first_descriptor is read after
// the statements are done. A failure among the statements leaves the remaining descriptors
// untouched.
SQLRETURN disconnect_dbc(client_dbc *dbc)
{
    if (dbc->first_statement) {
        const SQLRETURN rc = freeup_statements(dbc);
        if (!SQL_SUCCEEDED(rc))
            return rc;
    }
    if (dbc->first_descriptor)
        return freeup_descriptors(dbc, nullptr);
    return SQL_SUCCESS;
}

// Expects a handle already checked for this type, since the casts test nothing. The statement and
// descriptor workers null a local copy of the pointer, so the application's own variable keeps the
// old address.
SQLRETURN kiv_SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    switch (handle_type) {
    case SQL_HANDLE_ENV: return free_environment(static_cast<client_env *>(handle));
    case SQL_HANDLE_DBC: return free_connection(static_cast<client_dbc *>(handle));
    case SQL_HANDLE_STMT: {
        auto *stmt = static_cast<client_stmt *>(handle);
        return free_stmt(&stmt);
    }
    case SQL_HANDLE_DESC: {
        auto *desc = static_cast<client_desc *>(handle);
        // An implicit descriptor lives as long as its statement, whose slots point to it; freeing
        // it alone is refused with HY017. The internal path through freeup_descriptors calls
        // free_desc directly and does not meet this test.
        if (implicit(desc))
            return kivc_fail(&desc->diag, kivc_server_name(desc->connection), "HY017", 0,
                             "Invalid use of an automatically allocated descriptor handle");
        return free_desc(&desc);
    }
    default:
        return SQL_INVALID_HANDLE;
    }
}
