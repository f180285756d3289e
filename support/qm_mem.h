// Hierarchical memory handles.
//
// Every allocation belongs to a handle (or to a caller's own list); releasing
// a handle releases its child handles and every block it holds in one go.
// A block can be shared with qm_mem_clone: it then carries one reference per
// holder, and a handle release drops only its own reference, leaving the
// block allocated for the other holder, whose qm_mem_free releases it.
//
// Each block starts with an 8-byte header whose first word leads back to its
// entry, so qm_mem_free needs only the address. Caller addresses are
// therefore 8-byte aligned. Blocks are zero-filled when handed out.
//
// Typed blocks (type index 0-999) are kept, once released, in process-wide
// caches of at most 10 per type and handed out again by the next allocation
// of that type. The caches take no lock: one thread of control per process.
#pragma once

#include <cstddef>
#include <cstdint>

struct qm_mem_handle;

// Called with the caller's address just before its block is released.
typedef void (*qm_mem_free_fn)(void *address);

// One allocation.
struct qm_mem_entry {
    void *block;                  // 8-byte header, then the caller's bytes
    std::int32_t size;            // bytes asked for
    qm_mem_entry *next;           // in the owner's (or caller's) list
    qm_mem_entry *prev;
    qm_mem_free_fn free_callback; // none by default
    std::int32_t ref_count;       // 1 when allocated; one per holder
    std::int32_t type_index;      // -1 plain, 0-999 typed
    qm_mem_handle *owner;         // none for a caller's list or once detached
    qm_mem_entry **list_head;     // head of the list the entry is linked in, none when unlinked
};

struct qm_mem_handle {
    qm_mem_entry *first_entry;
    qm_mem_handle *parent;        // none for a root
    qm_mem_handle *next_sibling;  // in the parent's list of children
    qm_mem_handle *first_child;
};

inline constexpr int qm_mem_type_count = 1000;
inline constexpr int qm_mem_cache_depth = 10;

// A new handle, first in parent's list of children (parent none: a root).
// None when memory runs out.
qm_mem_handle *qm_mem_alloc_handle(qm_mem_handle *parent);

// Releases every child handle (first child first, recursively), unlinks the
// handle from its parent, then for each block: a shared block loses one
// reference and is detached from the handle (its last holder's qm_mem_free
// releases it); any other block has its callback called and is cached or
// freed. Last the handle itself is freed. None does nothing.
void qm_mem_release_handle(qm_mem_handle *handle);

// size zeroed bytes as a plain block, first in the handle's list, reference
// count 1. None for a none handle, a size above INT32_MAX or when memory runs
// out.
void *qm_mem_alloc(qm_mem_handle *handle, std::size_t size);

// A typed block: the most recently cached block of type_index is reused when
// it has exactly this size, else a new block is made. A type index outside
// 0-999 gives a plain block. None as for qm_mem_alloc.
void *qm_mem_alloc_node(qm_mem_handle *handle, std::size_t size, int type_index);

// A plain block linked first into the caller's own list (*list_head) instead
// of a handle, released with qm_mem_free, which calls free_callback (may be
// none) first. None for a none list_head or as for qm_mem_alloc.
void *qm_mem_alloc_ex(qm_mem_entry **list_head, std::size_t size, qm_mem_free_fn free_callback);

// Drops one reference of the block at address. At the last one the entry
// leaves its list, the free callback is called, and the block is cached
// (typed, while its type holds fewer than 10) or freed. The block's header
// finds its entry: handle may be none. A none address does nothing.
void qm_mem_free(qm_mem_handle *handle, void *address);

// Adds a reference to the block at address (it is now shared) and returns
// address. The block stays in its first owner's list.
void *qm_mem_clone(qm_mem_handle *handle, void *address);

// Frees every cached typed block. The caches stay usable afterwards.
void qm_mem_release_caches();

// Number of cached blocks of type_index (0 outside 0-999).
int qm_mem_cached_count(int type_index);

// Kept for callers that bracket their work with them; they do nothing.
void qm_mem_trace_init();
void qm_mem_trace_term();
