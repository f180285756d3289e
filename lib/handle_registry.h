// The process-wide handle registry and the handle check every entry point
// applies first: a client handle is valid only while the registry holds it
// under the expected type and the record still carries that type's tag, so a
// stale or foreign address is refused without reading past its tag.
#pragma once

#include "client_handles.h"

struct handle_node {
    int type;  // KIVC_HANDLE_ENV, _DBC, _STMT or _DESC
    void *handle;
    handle_node *next;
};

// Newest entry first.
extern handle_node *handle_listp;

// 0, or 1 when the entry cannot be allocated.
int add_handle_to_list(int type, void *handle);
// 0 removed, -1 not registered, -2 registered under another type (left in place).
int remove_handle_from_list(int type, void *handle);
// 0 when registered with that type, else 1.
int is_handle_in_list(int type, void *handle);

// 0 when handle is a valid handle of type (KIVC_HANDLE_*), nonzero otherwise.
// A descriptor record (KIVC_HANDLE_DESC_RECORD) is checked by its tag alone.
int kivc_chk_handle(int type, const void *handle);

// Parent-list links: type KIVC_HANDLE_DBC pushes a connection on its
// environment's list (head: &env->first_connection), KIVC_HANDLE_STMT a
// statement on its connection's, KIVC_HANDLE_DESC a descriptor on its
// connection's. Other types do nothing.
void add_to_ll(int type, void *head, void *record);
void remove_from_ll(int type, void *head, void *record);
