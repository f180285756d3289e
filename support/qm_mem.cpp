// Hierarchical memory handles with reference-counted blocks and typed caches.
#include "qm_mem.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each block is paired with a separate entry record, and the header in front of the caller's bytes
// points back to it. Allocation takes an entry from new_entry or a type's cache, and hand_out
// resets its fields and links it into a handle's or caller's list. Release runs the other way:
// unlink, callback, then cache or free. The caches are shared by all handles, so a typed block
// released under one handle can be reused under another.
constexpr std::size_t header_size = 8;
static_assert(sizeof(qm_mem_entry *) <= header_size, "the entry pointer fits the block header");

// Released typed entries, a stack per type. Plain static storage: the entries
// stay reachable from here, so a leak checker does not count them, and
// qm_mem_release_caches frees them.
struct type_cache {
    qm_mem_entry *entries[qm_mem_cache_depth];
    int count;
};
type_cache caches[qm_mem_type_count];

bool valid_type(int type_index)
{
    return type_index >= 0 && type_index < qm_mem_type_count;
}

void *user_address(const qm_mem_entry *entry)
{
    return static_cast<char *>(entry->block) + header_size;
}

// address must be exactly the one handed out; a pointer into the middle of a block would read
// caller bytes as the entry pointer.
qm_mem_entry *entry_of(void *address)
{
    qm_mem_entry *entry;
    std::memcpy(&entry, static_cast<char *>(address) - header_size, sizeof entry);
    return entry;
}

// The entry remembers the address of the head variable itself, so that variable must stay in place
// while entries are linked.
void link_first(qm_mem_entry *entry, qm_mem_entry **head)
{
    entry->prev = nullptr;
    entry->next = *head;
    if (*head != nullptr)
        (*head)->prev = entry;
    *head = entry;
    entry->list_head = head;
}

void unlink(qm_mem_entry *entry)
{
    // An entry detached by a handle release comes here again at its last qm_mem_free, and then has
    // nothing left to unlink.
    if (entry->list_head == nullptr)
        return;
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    else
        *entry->list_head = entry->next;
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    entry->next = entry->prev = nullptr;
    entry->list_head = nullptr;
    entry->owner = nullptr;
}

void destroy(qm_mem_entry *entry)
{
    std::free(entry->block);
    std::free(entry);
}

// The entry is already unlinked and its callback called.
void cache_or_destroy(qm_mem_entry *entry)
{
    if (valid_type(entry->type_index)) {
        type_cache &cache = caches[entry->type_index];
        // With ten entries of the type already held, the next one released is freed instead.
        if (cache.count < qm_mem_cache_depth) {
            cache.entries[cache.count++] = entry;
            return;
        }
    }
    destroy(entry);
}

void release_entry(qm_mem_entry *entry)
{
    // Unlinking comes first, so the callback runs with the entry already out of its list but its
    // bytes still intact.
    unlink(entry);
    if (entry->free_callback != nullptr)
        entry->free_callback(user_address(entry));
    cache_or_destroy(entry);
}

qm_mem_entry *new_entry(std::size_t size)
{
    // The size is kept in 32 signed bits. A size of 0 is accepted and gives a block of just the
    // header.
    if (size > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    auto *entry = static_cast<qm_mem_entry *>(std::calloc(1, sizeof(qm_mem_entry)));
    if (entry == nullptr)
        return nullptr;
    entry->block = std::calloc(1, header_size + size);
    if (entry->block == nullptr) {
        std::free(entry);
        return nullptr;
    }
    std::memcpy(entry->block, &entry, sizeof entry);
    entry->size = static_cast<std::int32_t>(size);
    entry->type_index = -1;
    return entry;
}

qm_mem_entry *reuse_cached(std::size_t size, int type_index)
{
    type_cache &cache = caches[type_index];
    if (cache.count == 0)
        return nullptr;
    // Only the top of the stack is tried: if it holds 64 bytes and 32 are wanted, it stays cached
    // and the caller makes a new block, even if a 32-byte one lies below.
    qm_mem_entry *entry = cache.entries[cache.count - 1];
    // A block of another size would be too small or waste a slot's promise.
    if (static_cast<std::size_t>(entry->size) != size)
        return nullptr;
    --cache.count;
    // Old contents are cleared to keep the zero-filled promise; the header is left alone because
    // it still names this entry.
    std::memset(user_address(entry), 0, size);
    return entry;
}

void *hand_out(qm_mem_entry *entry, qm_mem_handle *owner, qm_mem_entry **head,
               int type_index, qm_mem_free_fn callback)
{
    entry->ref_count = 1;
    entry->type_index = type_index;
    entry->free_callback = callback;
    entry->owner = owner;
    link_first(entry, head);
    return user_address(entry);
}

}  // namespace

qm_mem_handle *qm_mem_alloc_handle(qm_mem_handle *parent)
{
    auto *handle = static_cast<qm_mem_handle *>(std::calloc(1, sizeof(qm_mem_handle)));
    if (handle == nullptr)
        return nullptr;
    handle->parent = parent;
    if (parent != nullptr) {
        handle->next_sibling = parent->first_child;
        parent->first_child = handle;
    }
    return handle;
}

void qm_mem_release_handle(qm_mem_handle *handle)
{
    if (handle == nullptr)
        return;
    // Each call moves first_child on to the next sibling, which is what ends the loop.
    while (handle->first_child != nullptr)
        qm_mem_release_handle(handle->first_child);  // unlinks itself

    if (qm_mem_handle *parent = handle->parent) {
        qm_mem_handle **link = &parent->first_child;
        while (*link != nullptr && *link != handle)
            link = &(*link)->next_sibling;
        if (*link == handle)
            *link = handle->next_sibling;
    }

    // Both branches unlink the entry, so first_entry advances each time round.
    while (qm_mem_entry *entry = handle->first_entry) {
        if (entry->ref_count > 1) {
            // A block cloned once has count 2; it drops to 1 here, and the holder's qm_mem_free
            // takes it to 0.
            --entry->ref_count;
            unlink(entry);  // detached: the last holder releases it
        } else {
            release_entry(entry);
        }
    }
    std::free(handle);
}

void *qm_mem_alloc(qm_mem_handle *handle, std::size_t size)
{
    if (handle == nullptr)
        return nullptr;
    qm_mem_entry *entry = new_entry(size);
    if (entry == nullptr)
        return nullptr;
    return hand_out(entry, handle, &handle->first_entry, -1, nullptr);
}

void *qm_mem_alloc_node(qm_mem_handle *handle, std::size_t size, int type_index)
{
    if (handle == nullptr)
        return nullptr;
    if (!valid_type(type_index))
        return qm_mem_alloc(handle, size);
    qm_mem_entry *entry = reuse_cached(size, type_index);
    if (entry == nullptr)
        entry = new_entry(size);
    if (entry == nullptr)
        return nullptr;
    return hand_out(entry, handle, &handle->first_entry, type_index, nullptr);
}

// With no owner, such a block is not reached by any handle release; the caller must free it and
// keep list_head valid until then.
void *qm_mem_alloc_ex(qm_mem_entry **list_head, std::size_t size, qm_mem_free_fn free_callback)
{
    if (list_head == nullptr)
        return nullptr;
    qm_mem_entry *entry = new_entry(size);
    if (entry == nullptr)
        return nullptr;
    return hand_out(entry, nullptr, list_head, -1, free_callback);
}

void qm_mem_free(qm_mem_handle *, void *address)
{
    if (address == nullptr)
        return;
    qm_mem_entry *entry = entry_of(address);
    if (--entry->ref_count > 0)
        return;
    release_entry(entry);
}

// No bytes are copied: both holders see the same memory, and n clones call for n + 1 releases in
// all.
void *qm_mem_clone(qm_mem_handle *, void *address)
{
    if (address != nullptr)
        ++entry_of(address)->ref_count;
    return address;
}

void qm_mem_release_caches()
{
    for (type_cache &cache : caches) {
        // Callbacks already ran when these entries were released, so only memory is freed here.
        while (cache.count > 0)
            destroy(cache.entries[--cache.count]);
    }
}

int qm_mem_cached_count(int type_index)
{
    return valid_type(type_index) ? caches[type_index].count : 0;
}

void qm_mem_trace_init() {}

void qm_mem_trace_term() {}
