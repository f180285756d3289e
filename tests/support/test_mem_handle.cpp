/*
 * Checks the memory layer down to its raw structures: blocks recorded by entries, entries linked
 * on a handle or on a caller's own list, and handles linked into a tree. A pointer in front of
 * each block leads to its entry, where the tests read reference count, owner and links. A free
 * drops one reference; the last one unlinks the block, runs its callback if it has one, and puts a
 * typed block into a process-wide cache while there is room. Releasing a handle does this for its
 * blocks and releases its children too.
 */
#include "qm_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int entries_of(const qm_mem_handle *h)
{
    int n = 0;
    for (const qm_mem_entry *e = h->first_entry; e != nullptr; e = e->next)
        ++n;
    return n;
}

// Reads the entry pointer stored in the 8 bytes before the caller's address; memcpy avoids reading
// it through a cast pointer. The address must belong to a block that has not been freed.
qm_mem_entry *entry_at(void *address)
{
    qm_mem_entry *e;
    std::memcpy(&e, static_cast<char *>(address) - 8, sizeof e);
    return e;
}

// The callback receives nothing but an address, so the record is shared by the tests. It keeps the
// order of release, and the addresses are compared, not followed.
std::vector<void *> released;
void note_release(void *address)
{
    released.push_back(address);
}

// Typed caches are process-wide: each test starts and ends with them empty,
// so counts are exact and nothing stays cached past the test.
class MemHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        qm_mem_release_caches();
        released.clear();
    }
    void TearDown() override { qm_mem_release_caches(); }
};

}  // namespace

TEST_F(MemHandle, BlockHeaderLeadsBackToItsEntry)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    ASSERT_NE(h, nullptr);
    char *p = static_cast<char *>(qm_mem_alloc(h, 24));
    ASSERT_NE(p, nullptr);
    qm_mem_entry *e = entry_at(p);
    // The entry's block pointer is the start of the header, 8 bytes before the caller's address,
    // while size counts the 24 requested bytes without it.
    EXPECT_EQ(static_cast<char *>(e->block) + 8, p);
    EXPECT_EQ(e->size, 24);
    EXPECT_EQ(e->ref_count, 1);
    EXPECT_EQ(e->type_index, -1);
    EXPECT_EQ(e->owner, h);
    EXPECT_EQ(e->free_callback, nullptr);
    EXPECT_EQ(h->first_entry, e);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(p[i], 0);
    std::memset(p, 'x', 24);  // the whole size is usable

    // The newest block comes first in the handle's list.
    void *q = qm_mem_alloc(h, 1);
    EXPECT_EQ(h->first_entry, entry_at(q));
    EXPECT_EQ(h->first_entry->next, e);
    EXPECT_EQ(e->prev, h->first_entry);
    qm_mem_release_handle(h);
}

TEST_F(MemHandle, RefusesWhatCannotBeRecorded)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    EXPECT_EQ(qm_mem_alloc(nullptr, 8), nullptr);
    // One above the largest signed 32-bit value, 2147483648 bytes, is already refused, long before
    // the addition of a header could wrap as in the next case.
    EXPECT_EQ(qm_mem_alloc(h, static_cast<std::size_t>(INT32_MAX) + 1), nullptr);
    EXPECT_EQ(qm_mem_alloc(h, SIZE_MAX), nullptr);  // header + size would wrap
    EXPECT_EQ(qm_mem_alloc_ex(nullptr, 8, nullptr), nullptr);
    EXPECT_EQ(h->first_entry, nullptr);  // nothing half linked
    // Size zero is no failure: it gives a real block with an entry, which the handle's release
    // frees.
    EXPECT_NE(qm_mem_alloc(h, 0), nullptr);
    qm_mem_free(h, nullptr);
    qm_mem_release_handle(h);
    qm_mem_release_handle(nullptr);
}

TEST_F(MemHandle, ReleasingAParentReleasesGrandchildrenAndEveryBlock)
{
    // The leak checker proves every block and handle below went.
    qm_mem_handle *root = qm_mem_alloc_handle(nullptr);
    qm_mem_handle *a = qm_mem_alloc_handle(root);
    qm_mem_handle *b = qm_mem_alloc_handle(root);
    qm_mem_handle *a1 = qm_mem_alloc_handle(a);
    qm_mem_handle *a2 = qm_mem_alloc_handle(a);
    ASSERT_TRUE(root && a && b && a1 && a2);
    EXPECT_EQ(root->first_child, b);  // newest child first
    EXPECT_EQ(b->next_sibling, a);
    EXPECT_EQ(a1->parent, a);

    for (qm_mem_handle *h : {root, a, b, a1, a2}) {
        qm_mem_alloc(h, 10);
        qm_mem_alloc(h, 100);
        qm_mem_alloc_node(h, 32, 5);
    }
    // Linking a callback block straight into a grandchild's list shows whether the release of root
    // gets that far down: the callback must then run once.
    qm_mem_alloc_ex(&a2->first_entry, 16, note_release);

    qm_mem_release_handle(root);
    ASSERT_EQ(released.size(), 1u);
    // Five handles held one typed block each; that the type index is 5 as well is coincidence.
    EXPECT_EQ(qm_mem_cached_count(5), 5);  // typed blocks went to their cache
}

TEST_F(MemHandle, ReleasingAChildUnlinksItFromItsParent)
{
    qm_mem_handle *root = qm_mem_alloc_handle(nullptr);
    qm_mem_handle *first = qm_mem_alloc_handle(root);
    qm_mem_handle *middle = qm_mem_alloc_handle(root);
    qm_mem_handle *last = qm_mem_alloc_handle(root);
    qm_mem_alloc(middle, 8);
    qm_mem_release_handle(middle);
    EXPECT_EQ(root->first_child, last);
    EXPECT_EQ(last->next_sibling, first);
    qm_mem_release_handle(last);
    EXPECT_EQ(root->first_child, first);
    qm_mem_release_handle(root);
}

TEST_F(MemHandle, ClonedBlockSurvivesOneHolderAndIsFreedByTheLast)
{
    qm_mem_handle *owner = qm_mem_alloc_handle(nullptr);
    qm_mem_handle *other = qm_mem_alloc_handle(nullptr);
    char *shared = static_cast<char *>(qm_mem_alloc_ex(&owner->first_entry, 32, note_release));
    ASSERT_NE(shared, nullptr);
    // Linked into the handle's list with a callback, to see it is not called.
    char *plain = static_cast<char *>(qm_mem_alloc(owner, 16));
    EXPECT_EQ(qm_mem_clone(other, plain), plain);
    EXPECT_EQ(qm_mem_clone(other, shared), shared);
    EXPECT_EQ(entry_at(plain)->ref_count, 2);
    std::strcpy(plain, "still here");

    // The owner's release takes away one of the two references to each block. The blocks live on,
    // and their owner field must become null, or it would point to a freed handle.
    qm_mem_release_handle(owner);
    EXPECT_TRUE(released.empty());  // the shared block was not released
    EXPECT_STREQ(plain, "still here");
    EXPECT_EQ(entry_at(plain)->ref_count, 1);
    EXPECT_EQ(entry_at(plain)->owner, nullptr);

    qm_mem_free(other, shared);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], shared);
    qm_mem_free(other, plain);
    qm_mem_release_handle(other);
}

TEST_F(MemHandle, FreeOfASharedBlockDropsOneReference)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    qm_mem_entry *mine = nullptr;
    // This block sits on the caller's list with one reference; the clone below makes two, so it
    // takes two frees to release it.
    void *p = qm_mem_alloc_ex(&mine, 8, note_release);
    qm_mem_clone(h, p);
    qm_mem_free(h, p);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(mine, entry_at(p));
    qm_mem_free(h, p);
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(mine, nullptr);  // unlinked from the caller's list
    qm_mem_release_handle(h);
}

TEST_F(MemHandle, FreeUnlinksFromAnyPositionOfTheList)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    void *p[3];
    for (auto &x : p)
        x = qm_mem_alloc(h, 4);  // list: p2 p1 p0
    qm_mem_free(h, p[1]);
    EXPECT_EQ(entries_of(h), 2);
    EXPECT_EQ(h->first_entry, entry_at(p[2]));
    EXPECT_EQ(h->first_entry->next, entry_at(p[0]));
    EXPECT_EQ(entry_at(p[0])->prev, entry_at(p[2]));
    // Freeing the head must move first_entry on and clear the new head's prev, or p[0] would point
    // back to freed memory.
    qm_mem_free(h, p[2]);
    EXPECT_EQ(h->first_entry, entry_at(p[0]));
    EXPECT_EQ(entry_at(p[0])->prev, nullptr);
    qm_mem_free(h, p[0]);
    EXPECT_EQ(h->first_entry, nullptr);
    qm_mem_release_handle(h);
}

TEST_F(MemHandle, CallersListCallbacksRunOnFree)
{
    qm_mem_entry *list = nullptr;
    void *a = qm_mem_alloc_ex(&list, 8, note_release);
    void *b = qm_mem_alloc_ex(&list, 8, nullptr);
    void *c = qm_mem_alloc_ex(&list, 8, note_release);
    EXPECT_EQ(list, entry_at(c));
    EXPECT_EQ(entry_at(a)->owner, nullptr);
    // No handle and no list are passed, yet the free has to update list when its head goes. The
    // variable must therefore stay in place as long as blocks hang on it.
    qm_mem_free(nullptr, c);
    qm_mem_free(nullptr, b);
    qm_mem_free(nullptr, a);
    EXPECT_EQ(released, (std::vector<void *>{c, a}));
    EXPECT_EQ(list, nullptr);
}

TEST_F(MemHandle, ReleasedTypedBlockIsReusedByTheNextOfItsType)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    char *p = static_cast<char *>(qm_mem_alloc_node(h, 40, 7));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(entry_at(p)->type_index, 7);
    std::strcpy(p, "old contents");
    qm_mem_free(h, p);
    EXPECT_EQ(qm_mem_cached_count(7), 1);

    // Another type or another size does not take it.
    void *other_type = qm_mem_alloc_node(h, 40, 8);
    EXPECT_NE(other_type, p);
    EXPECT_EQ(qm_mem_cached_count(7), 1);
    // The cached block has 40 bytes, so a request for 80 of the same type gets new memory and
    // leaves it cached.
    void *other_size = qm_mem_alloc_node(h, 80, 7);
    EXPECT_NE(other_size, p);
    EXPECT_EQ(qm_mem_cached_count(7), 1);

    char *again = static_cast<char *>(qm_mem_alloc_node(h, 40, 7));
    EXPECT_EQ(again, p);
    EXPECT_EQ(qm_mem_cached_count(7), 0);
    EXPECT_EQ(again[0], '\0');  // handed out zeroed, nothing stale
    EXPECT_EQ(entry_at(again)->owner, h);
    EXPECT_EQ(entry_at(again)->ref_count, 1);
    EXPECT_EQ(h->first_entry, entry_at(again));
    qm_mem_release_handle(h);
}

TEST_F(MemHandle, EleventhReleasedBlockOfATypeIsFreedNotCached)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    void *blocks[11];
    for (auto &b : blocks)
        b = qm_mem_alloc_node(h, 24, 999);
    for (int i = 0; i < 11; ++i) {
        qm_mem_free(h, blocks[i]);
        // The count climbs from 1 to 10 and stays there when the eleventh block arrives.
        EXPECT_EQ(qm_mem_cached_count(999), i < 10 ? i + 1 : 10);
    }
    // The ten cached blocks are handed out again, the eleventh is new memory.
    for (int i = 0; i < 10; ++i) {
        void *b = qm_mem_alloc_node(h, 24, 999);
        // The order of reuse is left open: a block passes if it is one of the first ten freed.
        // blocks[10] is left out, as it was not cached.
        bool was_cached = false;
        for (int j = 0; j < 10; ++j)
            was_cached |= (b == blocks[j]);
        EXPECT_TRUE(was_cached) << i;
    }
    EXPECT_EQ(qm_mem_cached_count(999), 0);
    qm_mem_release_handle(h);
    // The ten reused blocks were still held by the handle, so its release fills the cache again.
    EXPECT_EQ(qm_mem_cached_count(999), 10);
}

TEST_F(MemHandle, TypeIndexOutsideTheCachesGivesAPlainBlock)
{
    qm_mem_handle *h = qm_mem_alloc_handle(nullptr);
    for (int type : {-1, 1000, -7, 123456}) {
        void *p = qm_mem_alloc_node(h, 16, type);
        ASSERT_NE(p, nullptr) << type;
        // 1000 is the first index past the caches. The entry records -1 instead of the requested
        // type, so the free treats the block as a plain one.
        EXPECT_EQ(entry_at(p)->type_index, -1) << type;
        qm_mem_free(h, p);
    }
    EXPECT_EQ(qm_mem_cached_count(1000), 0);
    qm_mem_release_handle(h);
}
