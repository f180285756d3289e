// The registry of the identities that the client holds for server records.
//
// An identity is a counter value, issued once and never again in this
// process, so a stale identity can never name a newer record; the record's
// address never leaves the process. Lookups consult only the registry, so a
// forged identity costs a hash probe and never a read of memory it names.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "kivlog.h"
#include "service/server_handles.h"

namespace {

struct registry_entry {
    int kind;
    void *record;
};

// by_id serves lookups by the client's number, by_record those by the server's own pointer. No
// lock guards either map, so calls must stay on one thread.
struct handle_registry {
    std::unordered_map<std::uint32_t, registry_entry> by_id;
    std::unordered_map<const void *, std::uint32_t> by_record;
    std::uint32_t next = 1;
    bool exhausted = false;
};

handle_registry &registry()
{
    static handle_registry r;
    return r;
}

// Null marks an unknown kind, which handle_register and kivs_chk_handle use as their validity
// test.
const char *tag_of(int kind)
{
    switch (kind) {
    case SERVER_KIND_ENV: return ENV_TAG;
    case SERVER_KIND_DBC: return DBC_TAG;
    case SERVER_KIND_STMT: return STMT_TAG;
    case SERVER_KIND_DESC: return SDES_TAG;
    default: return nullptr;
    }
}

}  // namespace

// Gives 0, which is no identity, for a null record, an unknown kind, a spent counter or a failed
// allocation. The counter moves on only after both maps hold the entry.
std::uint32_t handle_register(int kind, void *record)
{
    handle_registry &r = registry();
    if (!record || !tag_of(kind) || r.exhausted)
        return 0;
    const std::uint32_t id = r.next;
    try {
        r.by_id.emplace(id, registry_entry{kind, record});
        try {
            r.by_record.emplace(record, id);
        } catch (...) {
            // Without this undo, by_id would keep a record whose registration was reported as
            // failed.
            r.by_id.erase(id);
            return 0;
        }
    } catch (...) {
        return 0;
    }
    // 4294967295 is still issued; the flag then stops further issues, where adding 1 would wrap to
    // 0 and start reusing identities.
    if (id == UINT32_MAX)
        r.exhausted = true;
    else
        r.next = id + 1;
    return id;
}

void handle_unregister(std::uint32_t id)
{
    handle_registry &r = registry();
    auto it = r.by_id.find(id);
    if (it == r.by_id.end())
        return;
    // The reverse entry goes first because its key is read through the iterator, which the next
    // erase invalidates.
    r.by_record.erase(it->second.record);
    r.by_id.erase(it);
}

void *handle_lookup(int kind, std::uint32_t id)
{
    handle_registry &r = registry();
    auto it = r.by_id.find(id);
    if (it == r.by_id.end() || it->second.kind != kind)
        return nullptr;
    return it->second.record;
}

// The pointer serves only as a map key and is never dereferenced, so it may point to a freed
// record. A new record of the same kind registered at that address counts as live.
bool handle_is_live(int kind, const void *record)
{
    handle_registry &r = registry();
    auto it = r.by_record.find(record);
    if (it == r.by_record.end())
        return false;
    auto entry = r.by_id.find(it->second);
    return entry != r.by_id.end() && entry->second.kind == kind;
}

// Newest first: identities 3, 7 and 5 come out as 7, 5, 3. The result is a copy, so the caller may
// unregister records while walking it.
std::vector<void *> handle_records(int kind)
{
    std::vector<std::pair<std::uint32_t, void *>> found;
    for (const auto &[id, entry] : registry().by_id)
        if (entry.kind == kind)
            found.emplace_back(id, entry.record);
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<void *> out;
    out.reserve(found.size());
    for (const auto &f : found)
        out.push_back(f.second);
    return out;
}

std::size_t handle_live_count()
{
    return registry().by_id.size();
}

// Starting at 4294967295 lets a single registration use up the counter.
void test_handle_registry_reset(std::uint32_t next)
{
    handle_registry &r = registry();
    r.by_id.clear();
    r.by_record.clear();
    r.next = next ? next : 1;
    r.exhausted = false;
}

// 0 means usable, 1 a zero handle, 2 an unknown kind, and 3 an identity that is unregistered, of
// another kind, or whose record lacks its tag.
int kivs_chk_handle(int kind, std::uint32_t handle)
{
    if (handle == 0)
        return 1;
    const char *tag = tag_of(kind);
    if (!tag) {
        if (kivlog_on(KIVLOG_INTERNAL))
            log_msg("kivs_chk_handle - Invalid handle type\n");
        return 2;
    }
    const void *record = handle_lookup(kind, handle);
    // The lookup comes first, so the four tag bytes are read only from an address the registry
    // holds, never from one the client supplied.
    if (!record || std::memcmp(record, tag, 4) != 0)
        return 3;
    return 0;
}

// Any nonzero check result becomes null; the second lookup only fetches the pointer already
// checked.
server_env *lookup_env(std::uint32_t id)
{
    return kivs_chk_handle(SERVER_KIND_ENV, id) == 0
               ? static_cast<server_env *>(handle_lookup(SERVER_KIND_ENV, id))
               : nullptr;
}

server_dbc *lookup_dbc(std::uint32_t id)
{
    return kivs_chk_handle(SERVER_KIND_DBC, id) == 0
               ? static_cast<server_dbc *>(handle_lookup(SERVER_KIND_DBC, id))
               : nullptr;
}

server_stmt *lookup_stmt(std::uint32_t id)
{
    return kivs_chk_handle(SERVER_KIND_STMT, id) == 0
               ? static_cast<server_stmt *>(handle_lookup(SERVER_KIND_STMT, id))
               : nullptr;
}

server_desc *lookup_desc(std::uint32_t id)
{
    return kivs_chk_handle(SERVER_KIND_DESC, id) == 0
               ? static_cast<server_desc *>(handle_lookup(SERVER_KIND_DESC, id))
               : nullptr;
}

// The reverse of lookup_stmt, by address alone; 0 when the statement is not registered.
std::uint32_t stmt_identity(const server_stmt *stmt)
{
    handle_registry &r = registry();
    auto it = r.by_record.find(stmt);
    return it == r.by_record.end() ? 0 : it->second;
}

// Descriptor records have no kind in tag_of, so this reads the pointer directly: it must be null
// or point to readable memory.
bool desc_record_tag_ok(const server_desc_record *record)
{
    return record && std::memcmp(record->tag, DESR_TAG, 4) == 0;
}
