// The handle registry, the handle check and the parent lists of the records.
#include "handle_registry.h"

#include <cstdlib>
#include <cstring>

handle_node *handle_listp = nullptr;

// Puts a new entry at the front without looking for an existing one, so a caller must register an
// address just once. When the allocation fails, the list is unchanged.
int add_handle_to_list(int type, void *handle)
{
    auto *n = static_cast<handle_node *>(std::malloc(sizeof(handle_node)));
    if (!n)
        return 1;
    n->type = type;
    n->handle = handle;
    n->next = handle_listp;
    handle_listp = n;
    return 0;
}

int remove_handle_from_list(int type, void *handle)
{
    // Walks by the address of each link, not by the node, so removing the first entry updates
    // handle_listp itself and needs no special case.
    for (handle_node **link = &handle_listp; *link; link = &(*link)->next) {
        handle_node *n = *link;
        if (n->handle != handle)
            continue;
        if (n->type != type)
            return -2;
        *link = n->next;
        std::free(n);
        return 0;
    }
    return -1;
}

int is_handle_in_list(int type, void *handle)
{
    for (const handle_node *n = handle_listp; n; n = n->next)
        if (n->handle == handle && n->type == type)
            return 0;
    return 1;
}

namespace {

// A null result for an unknown type makes kivc_chk_handle refuse the handle.
const char *tag_of(int type)
{
    switch (type) {
    case KIVC_HANDLE_ENV: return ENV_TAG;
    case KIVC_HANDLE_DBC: return DBC_TAG;
    case KIVC_HANDLE_STMT: return STMT_TAG;
    case KIVC_HANDLE_DESC: return DESC_TAG;
    case KIVC_HANDLE_DESC_RECORD: return DESC_RECORD_TAG;
    default: return nullptr;
    }
}

// The list fields of each kind of record: all begin with their tag and keep
// next and previous links, but at different places.
template <typename Record>
void push(Record **head, Record *r)
{
    r->previous = nullptr;
    r->next = *head;
    if (*head)
        (*head)->previous = r;
    *head = r;
}

// Detaches a record from its list. A record with no previous link that is not the head is not on
// this list, and the head is then left alone.
template <typename Record>
void unlink(Record **head, Record *r)
{
    if (r->previous)
        r->previous->next = r->next;
    else if (*head == r)
        *head = r->next;
    if (r->next)
        r->next->previous = r->previous;
    // With its links cleared, unlinking the same record again changes nothing.
    r->next = r->previous = nullptr;
}

}  // namespace

int kivc_chk_handle(int type, const void *handle)
{
    const char *tag = tag_of(type);
    if (!handle || !tag)
        return 1;
    // The registry first: only a registered address may be read at all.
    if (type != KIVC_HANDLE_DESC_RECORD && is_handle_in_list(type, const_cast<void *>(handle)) != 0)
        return 1;
    // Exactly four bytes are compared, the size of the tag at the start of each record.
    return std::memcmp(handle, tag, 4) == 0 ? 0 : 1;
}

// The type picks the casts, so head must be the address of a head pointer of that same record
// type; nothing here can detect a mismatch.
void add_to_ll(int type, void *head, void *record)
{
    switch (type) {
    case KIVC_HANDLE_DBC:
        push(static_cast<client_dbc **>(head), static_cast<client_dbc *>(record));
        break;
    case KIVC_HANDLE_STMT:
        push(static_cast<client_stmt **>(head), static_cast<client_stmt *>(record));
        break;
    case KIVC_HANDLE_DESC:
        push(static_cast<client_desc **>(head), static_cast<client_desc *>(record));
        break;
    default:
        break;
    }
}

// Mirrors add_to_ll and needs the same pairing of type, head and record. It only unlinks: the
// record's memory and its registry entry remain for the caller to release.
void remove_from_ll(int type, void *head, void *record)
{
    switch (type) {
    case KIVC_HANDLE_DBC:
        unlink(static_cast<client_dbc **>(head), static_cast<client_dbc *>(record));
        break;
    case KIVC_HANDLE_STMT:
        unlink(static_cast<client_stmt **>(head), static_cast<client_stmt *>(record));
        break;
    case KIVC_HANDLE_DESC:
        unlink(static_cast<client_desc **>(head), static_cast<client_desc *>(record));
        break;
    default:
        break;
    }
}
