/*
 * Exercises a chained hash table through its C functions, reading its counters and chains directly
 * after the calls. The table stores the caller's key pointer and matches by text, so a key must
 * outlive its item. Adding an existing key and finding one both raise the item's hit count, which
 * makes the order of lookups part of what a test expects. table_ptr disposes the table when a test
 * ends, even when an ASSERT returns early.
 */
#include "qm_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct table_deleter {
    void operator()(hash_table *t) const { dispose_hash_table(t); }
};
using table_ptr = std::unique_ptr<hash_table, table_deleter>;

// Follows next from the bucket's first item. An empty bucket and an index outside the table both
// count as 0, since get_hash_bucket answers null to either.
int chain_length(hash_table *t, int bucket)
{
    int n = 0;
    for (hash_item *i = get_hash_bucket(bucket, t); i != nullptr; i = i->next)
        ++n;
    return n;
}

}  // namespace

TEST(HashTable, ZeroBucketCountMakesFiftyThreeEmptyBuckets)
{
    table_ptr t(make_hash_table(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucket_count, 53);
    EXPECT_EQ(t->item_count, 0);
    for (int i = 0; i < 53; ++i)
        EXPECT_EQ(get_hash_bucket(i, t.get()), nullptr);
    // Zero asks for the default size, but a negative count is refused, so nothing needs disposing
    // here.
    EXPECT_EQ(make_hash_table(-1), nullptr);
}

// The hash is h = 4 * h + byte, masked to 31 bits and taken modulo the bucket count. With 7
// buckets "AB" gives 326 = 46 * 7 + 4, bucket 4. Without the mask a lone 0xff byte would give -1 %
// 53 = -1, which is no bucket; masked, it gives 20.
TEST(HashTable, HashStringFollowsShiftAddOverSignedBytes)
{
    table_ptr t53(make_hash_table(0));
    table_ptr t7(make_hash_table(7));
    struct Case {
        const char *key;
        hash_table *table;
        int bucket;
    };
    const Case cases[] = {
        {"AB", t53.get(), 8},          // 4 * 65 + 66 = 326 = 6 * 53 + 8
        {"", t53.get(), 0},
        {"A", t53.get(), 65 % 53},
        {"AB", t7.get(), 326 % 7},
        // A high byte counts as negative: 4 * 'a' + (-1) = 387.
        {"a\xff", t53.get(), 387 % 53},
        // A lone negative byte: h = -1, masked to 0x7FFFFFFF.
        {"\xff", t53.get(), static_cast<int>(0x7FFFFFFFu % 53u)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hash_string(c.key, c.table), c.bucket) << '"' << c.key << '"';

    // Long keys wrap in 32 bits and still land inside the table.
    char longkey[200];
    std::memset(longkey, 'z', sizeof longkey - 1);
    longkey[sizeof longkey - 1] = '\0';
    const int b = hash_string(longkey, t53.get());
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 53);
    EXPECT_EQ(hash_string("AB", nullptr), 0);
}

TEST(HashTable, AddingAKeyTwiceReturnsTheSameItemWithHitCountOne)
{
    table_ptr t(make_hash_table(0));
    hash_item *first = add_hash_item("AB", t.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hit_count, 0);
    EXPECT_EQ(first->data, nullptr);
    EXPECT_EQ(get_hash_bucket(8, t.get()), first);

    hash_item *again = add_hash_item("AB", t.get());
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->hit_count, 1);
    EXPECT_EQ(t->item_count, 1);

    // A successful find is a hit as well, taking the count from 1 to 2; an extra lookup before the
    // next check would change that number.
    EXPECT_EQ(find_hash_item("AB", t.get()), first);
    EXPECT_EQ(first->hit_count, 2);
}

TEST(HashTable, KeepsTheCallersKeyPointerAndMatchesCaseSensitively)
{
    table_ptr t(qm_make_hash_table(0));
    static const char key[] = "Driver";
    hash_item *item = qm_add_hash_item(key, t.get());
    ASSERT_NE(item, nullptr);
    // This compares addresses, not text: the table keeps the pointer it was given and makes no
    // copy.
    EXPECT_EQ(item->key, key);
    EXPECT_EQ(qm_find_hash_item("DRIVER", t.get()), nullptr);
    EXPECT_EQ(qm_find_hash_item("Drive", t.get()), nullptr);
    EXPECT_EQ(qm_find_hash_item("Driver", t.get()), item);
    EXPECT_EQ(find_hash_item("Driver", nullptr), nullptr);
}

TEST(HashTable, CollidingKeysChainInOrderOfAddition)
{
    // With one bucket every key collides; the chain keeps insertion order.
    table_ptr t(make_hash_table(1));
    const char *keys[] = {"one", "two", "three", "oNe"};
    for (const char *k : keys)
        ASSERT_NE(add_hash_item(k, t.get()), nullptr);
    EXPECT_EQ(t->item_count, 4);
    hash_item *i = get_hash_bucket(0, t.get());
    for (const char *k : keys) {
        ASSERT_NE(i, nullptr);
        EXPECT_STREQ(i->key, k);
        i = i->next;
    }
    EXPECT_EQ(i, nullptr);
    EXPECT_EQ(find_hash_item("three", t.get())->key, keys[2]);
}

TEST(HashTable, RemoveUnlinksOnlyTheNamedItem)
{
    // One bucket puts a, b and c on one chain, so removing b has to join the neighbours on both
    // sides.
    table_ptr t(make_hash_table(1));
    add_hash_item("a", t.get());
    hash_item *mid = add_hash_item("b", t.get());
    add_hash_item("c", t.get());

    EXPECT_EQ(remove_hash_item("zz", t.get()), nullptr);
    hash_item *removed = remove_hash_item("b", t.get());
    EXPECT_EQ(removed, mid);
    // Removal hands the item itself to the caller, who must free it; disposing the table no longer
    // reaches it.
    std::free(removed);
    EXPECT_EQ(t->item_count, 2);
    EXPECT_EQ(chain_length(t.get(), 0), 2);
    EXPECT_EQ(find_hash_item("b", t.get()), nullptr);
    EXPECT_NE(find_hash_item("a", t.get()), nullptr);
    EXPECT_NE(find_hash_item("c", t.get()), nullptr);

    // The head and the tail of a chain too.
    std::free(remove_hash_item("a", t.get()));
    std::free(remove_hash_item("c", t.get()));
    EXPECT_EQ(get_hash_bucket(0, t.get()), nullptr);
    EXPECT_EQ(t->item_count, 0);
}

TEST(HashTable, BucketIndexOutsideTheTableGivesNone)
{
    table_ptr t(make_hash_table(3));
    add_hash_item("x", t.get());
    for (int index : {-1, 3, 1000})
        EXPECT_EQ(get_hash_bucket(index, t.get()), nullptr) << index;
    EXPECT_EQ(get_hash_bucket(0, nullptr), nullptr);
}

namespace {
// The callback gets no context argument, so its count lives here and has to be reset before a
// flush that is counted.
int freed_by_callback = 0;
void count_and_free(void *p)
{
    ++freed_by_callback;
    std::free(p);
}
}  // namespace

// Leak checking proves the flag: with it clear the caller's keys and data
// survive (and are freed here); with it set the table frees them.
TEST(HashTable, FlushWithFlagClearLeavesKeysAndDataToTheCaller)
{
    table_ptr t(make_hash_table(0));
    char key[] = "K";
    int data = 7;
    add_hash_item(key, t.get())->data = &data;
    flush_hash_table(t.get(), nullptr, 0);
    EXPECT_EQ(t->item_count, 0);
    EXPECT_EQ(find_hash_item("K", t.get()), nullptr);
    EXPECT_STREQ(key, "K");
    EXPECT_EQ(data, 7);
    // The table stays usable.
    EXPECT_NE(add_hash_item(key, t.get()), nullptr);
    EXPECT_EQ(t->item_count, 1);
}

TEST(HashTable, FlushWithFlagSetReleasesKeysAndData)
{
    table_ptr t(make_hash_table(0));
    for (const char *k : {"alpha", "beta", "gamma"}) {
        // The flag makes the flush free keys too, so they must come from the heap; a literal would
        // not do.
        hash_item *item = add_hash_item(strdup(k), t.get());
        item->data = std::malloc(16);
    }
    freed_by_callback = 0;
    flush_hash_table(t.get(), count_and_free, 1);
    // Three items with one data block each: the function is called for data and not for keys, or
    // the count would be 6.
    EXPECT_EQ(freed_by_callback, 3);
    EXPECT_EQ(t->item_count, 0);
}

TEST(HashTable, FlushWithFlagSetAndNoFunctionUsesFree)
{
    table_ptr t(make_hash_table(0));
    add_hash_item(strdup("delta"), t.get())->data = std::malloc(8);
    qm_flush_hash_table(t.get(), nullptr, 1);
    EXPECT_EQ(t->item_count, 0);
}

TEST(HashTable, DisposeFreesItemsStillInTheTable)
{
    hash_table *t = make_hash_table(5);
    // The keys are string literals, so disposal must free the items but leave the keys alone.
    add_hash_item("left", t);
    add_hash_item("behind", t);
    dispose_hash_table(t);  // the leak checker would report the two items
    dispose_hash_table(nullptr);
}

TEST(HashTable, InitializeEmptiesEveryBucket)
{
    table_ptr t(make_hash_table(4));
    // "a" hashes to 97 % 4 = 1 and "b" to 98 % 4 = 2, so two different buckets have something to
    // lose.
    add_hash_item("a", t.get());
    add_hash_item("b", t.get());
    initialize_hash_table(t.get());
    EXPECT_EQ(t->item_count, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(get_hash_bucket(i, t.get()), nullptr);
}

TEST(HashTable, NoneTableMakesNoItem)
{
    EXPECT_EQ(add_hash_item("x", nullptr), nullptr);
    EXPECT_EQ(remove_hash_item("x", nullptr), nullptr);
    flush_hash_table(nullptr, nullptr, 1);
    initialize_hash_table(nullptr);
}
