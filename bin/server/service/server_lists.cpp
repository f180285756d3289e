// The lists that tie the server records together: a connection's statements
// and descriptors, the implicit descriptors of a statement, and the removal
// of each with everything it owns.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivlog.h"
#include "service/server_bind_calls.h"
#include "service/server_handler_frame.h"
#include "service/server_handles.h"

// Keeps two lists per connection, a singly linked one of descriptors and a doubly linked one of
// statements, each served by one entry function whose mode argument selects find, create or
// remove. Creating a statement registers it, makes its four descriptors and links everything only
// once all have succeeded. Removing one sends those four through the descriptor list first, then
// unlinks and frees the statement. In remove mode a null result means success, and the record
// handed back means it was refused. Failures are posted on a diagnostic header; the type mappers
// at the end depend only on the environment's ODBC version.
void post_server_error(diag_header *diag, const server_dbc *dbc, const char *sqlstate,
                       long native, const char *text)
{
    post_error(diag, DIAG_FROM_SERVER, DIAG_ISO_9075, 0, nullptr, dbc ? dbc->dsn : "", native, 0,
               nullptr, sqlstate, "%s", text);
    set_return_code(diag, SQL_ERROR);
}

// Posts the error, marks the header DIAG_PEER_STALE and returns SQL_ERROR, so a handler can return
// this call's result directly.
SQLRETURN kivs_refuse_before_driver(diag_header *diag, const server_dbc *dbc, const char *sqlstate, long native,
                                    const char *text)
{
    post_server_error(diag, dbc, sqlstate, native, text);
    if (diag)
        diag->flags |= DIAG_PEER_STALE;
    return SQL_ERROR;
}

namespace {

// Gives the address of the slot, so callers can both read and replace the descriptor in use. The
// numbering 0 APD, 1 ARD, 2 IPD, 3 IRD must agree with implicit_slot and with the kinds array in
// create_statement.
void **current_slot(server_stmt *stmt, int which)
{
    switch (which) {
    case 0: return &stmt->apd;
    case 1: return &stmt->ard;
    case 2: return &stmt->ipd;
    default: return &stmt->ird;
    }
}

// Same numbering as current_slot, but for the descriptors made with the statement; equal indexes
// are what let a removal put a statement's own descriptor back.
void **implicit_slot(server_stmt *stmt, int which)
{
    switch (which) {
    case 0: return &stmt->implicit_apd;
    case 1: return &stmt->implicit_ard;
    case 2: return &stmt->implicit_ipd;
    default: return &stmt->implicit_ird;
    }
}

// Does not unlink: the descriptor must already be out of the connection's list, or never have been
// in it, as when create_statement backs out. The driver's descriptor handle is left alone.
void free_desc(server_desc *desc)
{
    handle_unregister(desc->id);
    clear_error_list(&desc->diag);
    release_desc_buffers(desc);
    std::memset(desc->tag, 0, sizeof desc->tag);
    std::free(desc);
}

// Compares addresses only and never reads through desc, so it can be asked about a pointer not yet
// known to be valid.
bool in_desc_list(const server_dbc *dbc, const server_desc *desc)
{
    for (const server_desc *d = dbc->descriptors; d; d = d->next)
        if (d == desc)
            return true;
    return false;
}

}  // namespace

// Empties the descriptor but keeps it usable: pointers and counts are reset, so a second call
// finds nothing to free.
void release_desc_buffers(server_desc *desc)
{
    std::free(desc->status_array);
    std::free(desc->ext_fetch_status);
    std::free(desc->bind_offset);
    std::free(desc->rows_processed);
    desc->status_array = desc->ext_fetch_status = desc->bind_offset = desc->rows_processed = nullptr;
    if (desc->records) {
        // Runs to records_allocated, not count, since records past the count in use can still own
        // buffers.
        for (int k = 0; k < desc->records_allocated; ++k) {
            server_desc_record &r = desc->records[k];
            std::free(r.data_buffer);
            // Indicator and octet length may share one array, which must be freed only once.
            if (r.indicator_array != r.octet_length_array)
                std::free(r.indicator_array);
            std::free(r.octet_length_array);
        }
        std::free(desc->records);
    }
    desc->records = nullptr;
    desc->records_allocated = 0;
    desc->count = 0;
}

void kivs_free_stmt_attr_buffers(server_stmt *stmt)
{
    // This cache slot holds an allocated pointer stored as an integer; it is zeroed with its byte
    // count so neither outlives the buffer.
    std::free(reinterpret_cast<void *>(stmt->attr_cache[KIVS_CACHE_FETCH_BOOKMARK]));
    stmt->attr_cache[KIVS_CACHE_FETCH_BOOKMARK] = 0;
    stmt->fetch_bookmark_bytes = 0;
    auto *value = static_cast<kivs_attr_value *>(stmt->driver_attr_values);
    while (value) {
        kivs_attr_value *next = value->next;
        std::free(value);
        value = next;
    }
    stmt->driver_attr_values = nullptr;
}

// Makes and registers a descriptor but links it nowhere; that is the caller's job. An owner makes
// it implicit (AUTO), a null owner explicit (USER). Returns null when memory or registration
// fails, without posting a diagnostic.
server_desc *kivs_alloc_desc(server_dbc *dbc, server_stmt *owner, SQLHDESC driver)
{
    auto *desc = static_cast<server_desc *>(std::calloc(1, sizeof(server_desc)));
    if (!desc)
        return nullptr;
    std::memcpy(desc->tag, SDES_TAG, 4);
    desc->owner = owner;
    desc->driver = driver;
    desc->dbc = dbc;
    desc->alloc_type = owner ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER;
    desc->array_size = 1;
    desc->rowset_size = 1;
    desc->diag.error_remaining = -1;
    desc->diag.handle_type = SQL_HANDLE_DESC;
    desc->id = handle_register(SERVER_KIND_DESC, desc);
    // Id 0 means registration failed. Nothing else has been allocated yet, so a plain free is
    // enough, and there is no id to unregister.
    if (desc->id == 0) {
        std::memset(desc->tag, 0, 4);
        std::free(desc);
        return nullptr;
    }
    return desc;
}

// Find matches on the driver handle alone. Create returns desc if it is already listed, otherwise
// a new descriptor at the head, or null on failure. Remove returns null once desc is freed and
// desc itself when refused. An unknown mode does nothing and returns null.
server_desc *find_descriptor_in_list(server_dbc *dbc, server_stmt *owner, server_desc *desc,
                                     SQLHDESC driver, int mode)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY))
        log_msg("\t%s(%p,%p,%p,%p,%lu)\n", "^find_descriptor_in_list", static_cast<void *>(dbc),
                static_cast<void *>(owner), static_cast<void *>(desc), driver,
                static_cast<unsigned long>(mode));
    server_desc *result = nullptr;
    if (mode == LIST_FIND) {
        for (server_desc *d = dbc->descriptors; d; d = d->next)
            if (d->driver == driver) {
                result = d;
                break;
            }
    } else if (mode == LIST_CREATE) {
        if (desc && in_desc_list(dbc, desc)) {
            result = desc;
        } else {
            result = kivs_alloc_desc(dbc, owner, driver);
            if (result) {
                result->next = dbc->descriptors;
                dbc->descriptors = result;
            }
        }
    } else if (mode == LIST_REMOVE) {
        // Walks the links rather than the nodes, so the head and a middle entry are unlinked by
        // the same assignment.
        server_desc **link = &dbc->descriptors;
        while (*link && *link != desc)
            link = &(*link)->next;
        // Membership is settled before the tag is read, so a pointer that is not in the list is
        // never dereferenced.
        if (!*link) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("\tAttempt to free a descriptor %p not in list\n", static_cast<void *>(desc));
            result = desc;
        } else if (std::memcmp(desc->tag, SDES_TAG, 4) != 0) {
            if (kivlog_on(KIVLOG_INTERNAL))
                log_msg("\tAttempt to delete invalid descriptor %p\n", static_cast<void *>(desc));
            result = desc;
        } else {
            *link = desc->next;
            if (!desc->owner || desc->alloc_type == SQL_DESC_ALLOC_USER) {
                // Statements that use an explicit descriptor fall back to their own.
                for (server_stmt *s = dbc->statements; s; s = s->next)
                    for (int which = 0; which < 4; ++which)
                        if (*current_slot(s, which) == desc)
                            *current_slot(s, which) = *implicit_slot(s, which);
            } else {
                // An implicit descriptor is cleared from its owner's current slots only; an
                // explicit descriptor standing in such a slot stays. The implicit slot still
                // points at the freed block until remove_statement clears it.
                for (int which = 0; which < 4; ++which)
                    if (*current_slot(desc->owner, which) == desc)
                        *current_slot(desc->owner, which) = nullptr;
            }
            free_desc(desc);
        }
    }
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("\t-%s()=%p\n", "find_descriptor_in_list", static_cast<void *>(result));
    return result;
}

namespace {

// All or nothing: either the statement and its four descriptors are registered and linked, or null
// comes back and the lists are unchanged. A null driver handle is only logged, while running out
// of memory is also posted on the connection.
server_stmt *create_statement(server_dbc *dbc, SQLHSTMT driver)
{
    if (!driver) {
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("\t-%s=NULL (Null driver handle)\n", "find_statement_in_list");
        return nullptr;
    }
    server_stmt *stmt = allocate_statement(dbc);
    if (!stmt) {
        kivs_post_no_memory(&dbc->diag, dbc);
        return nullptr;
    }
    stmt->diag.handle_type = SQL_HANDLE_STMT;
    stmt->peer.driver = driver;
    static constexpr SQLINTEGER kinds[4] = {SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC,
                                            SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC};
    // Zeroed because the results of SQLGetStmtAttr are not checked: a handle the driver does not
    // supply stays null.
    SQLHDESC driver_desc[4] = {};
    for (int which = 0; which < 4; ++which)
        SQLGetStmtAttr(driver, kinds[which], &driver_desc[which], 0, nullptr);
    // Starts as nulls so that backing out frees just what was made: if the third allocation fails,
    // entries 0 and 1 are freed and the rest skipped.
    server_desc *made[4] = {};
    const std::uint32_t id = handle_register(SERVER_KIND_STMT, stmt);
    bool ok = id != 0;
    for (int which = 0; ok && which < 4; ++which) {
        made[which] = kivs_alloc_desc(dbc, stmt, driver_desc[which]);
        ok = made[which] != nullptr;
    }
    if (!ok) {
        for (server_desc *d : made)
            if (d)
                free_desc(d);
        handle_unregister(id);
        free_statement(stmt);
        kivs_post_no_memory(&dbc->diag, dbc);
        if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
            log_msg("\t-%s()=NULL (backing out)\n", "find_statement_in_list");
        return nullptr;
    }
    for (int which = 0; which < 4; ++which)
        *implicit_slot(stmt, which) = *current_slot(stmt, which) = made[which];
    stmt->next = dbc->statements;
    stmt->previous = nullptr;
    if (dbc->statements)
        dbc->statements->previous = stmt;
    dbc->statements = stmt;
    // IRD first into the list, so that the APD ends up at its head.
    for (int which = 3; which >= 0; --which) {
        // Pushing 3, 2, 1, 0 makes the list read APD, ARD, IPD, IRD, followed by the older
        // descriptors.
        made[which]->next = dbc->descriptors;
        dbc->descriptors = made[which];
    }
    return stmt;
}

// Returns false as soon as a descriptor cannot be removed. The statement then stays linked and
// registered, but its diagnostics, last SQL text and attribute buffers are already gone, as are
// the descriptors handled before the failure.
bool remove_statement(server_dbc *dbc, server_stmt *stmt)
{
    clear_error_list(&stmt->diag);
    std::free(stmt->last_sql);
    stmt->last_sql = nullptr;
    kivs_free_stmt_attr_buffers(stmt);
    for (int which = 0; which < 4; ++which) {
        // Goes by the implicit slots, so an explicit descriptor the statement was using survives
        // in the connection's list.
        auto *d = static_cast<server_desc *>(*implicit_slot(stmt, which));
        if (d && find_descriptor_in_list(dbc, stmt, d, nullptr, LIST_REMOVE)) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "General error: find_statement_in_list() (Failed to remove descriptor %p)",
                          static_cast<void *>(d));
            post_server_error(&dbc->diag, dbc, "HY000", KIVS_NATIVE_FAILED, text);
            return false;
        }
        *implicit_slot(stmt, which) = nullptr;
        *current_slot(stmt, which) = nullptr;
    }
    if (stmt->previous)
        stmt->previous->next = stmt->next;
    else
        dbc->statements = stmt->next;
    if (stmt->next)
        stmt->next->previous = stmt->previous;
    // The identity is taken from the statement, so this has to come before the free.
    handle_unregister(stmt_identity(stmt));
    free_statement(stmt);
    return true;
}

}  // namespace

// Find and create use driver, remove uses stmt. Removal does not check membership as the
// descriptor list does: stmt must be a live statement of this connection.
server_stmt *find_statement_in_list(server_dbc *dbc, server_stmt *stmt, SQLHSTMT driver, int mode)
{
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_ENTRY))
        log_msg("\t%s(%p,%p,%p,%lu)\n", "^find_statement_in_list", static_cast<void *>(dbc),
                static_cast<void *>(stmt), driver, static_cast<unsigned long>(mode));
    server_stmt *result = nullptr;
    if (mode == LIST_FIND) {
        for (server_stmt *s = dbc->statements; s; s = s->next)
            if (s->peer.driver == driver) {
                result = s;
                break;
            }
    } else if (mode == LIST_CREATE) {
        result = create_statement(dbc, driver);
    } else if (mode == LIST_REMOVE) {
        result = remove_statement(dbc, stmt) ? nullptr : stmt;
    }
    if (kivlog_on(KIVLOG_INTERNAL | KIVLOG_EXIT))
        log_msg("\t-%s()=%p\n", "find_statement_in_list", static_cast<void *>(result));
    return result;
}

// Returns 0 if the descriptor may be set, 1 if not. Only the APD and ARD can be replaced, by the
// statement's own implicit one for that same slot or by an explicit one of the same connection.
// Another statement's implicit ARD has an owner, so it gives 1.
int check_descriptor_set_valid(const server_stmt *stmt, SQLINTEGER attribute, const server_desc *desc)
{
    if (!stmt || !desc)
        return 1;
    const void *own = nullptr;
    if (attribute == SQL_ATTR_APP_PARAM_DESC)
        own = stmt->implicit_apd;
    else if (attribute == SQL_ATTR_APP_ROW_DESC)
        own = stmt->implicit_ard;
    else
        return 1;
    if (desc == own)
        return 0;
    const bool is_explicit = !desc->owner && desc->alloc_type == SQL_DESC_ALLOC_USER;
    return (is_explicit && desc->dbc == stmt->connection) ? 0 : 1;
}

// Counts slots, not statements: one descriptor serving as both APD and ARD of a statement counts
// 2. The statement handed back is the first in list order, which is the newest, or null if there
// is none.
int find_statement_descriptor_refs(const server_desc *desc, server_stmt **first)
{
    int refs = 0;
    server_stmt *found = nullptr;
    if (desc && desc->dbc) {
        for (server_stmt *s = desc->dbc->statements; s; s = s->next)
            for (int which = 0; which < 4; ++which)
                if (*current_slot(s, which) == desc) {
                    ++refs;
                    if (!found)
                        found = s;
                }
    }
    if (first)
        *first = found;
    return refs;
}

namespace {

// A missing connection or environment counts as not ODBC 2, so types then pass through unmapped.
bool odbc2(const server_dbc *dbc)
{
    return dbc && dbc->env && dbc->env->odbc_version == SQL_OV_ODBC2;
}

// Turns the ODBC 3 codes for date, time and timestamp into their ODBC 2 codes. SQL and C types
// share these numbers, so both mappers use it.
SQLSMALLINT map_datetime(SQLSMALLINT type)
{
    switch (type) {
    case 91: return 9;
    case 92: return 10;
    case 93: return 11;
    default: return type;
    }
}

}  // namespace

// For an ODBC 2 client 93 becomes 11 and SQL_WLONGVARCHAR becomes SQL_LONGVARCHAR; other wide
// character types are returned unchanged.
SQLSMALLINT map_sql_types(const server_dbc *dbc, SQLSMALLINT type)
{
    if (!odbc2(dbc))
        return type;
    if (type == SQL_WLONGVARCHAR)
        return SQL_LONGVARCHAR;
    return map_datetime(type);
}

SQLSMALLINT map_c_types(const server_dbc *dbc, SQLSMALLINT type)
{
    return odbc2(dbc) ? map_datetime(type) : type;
}
