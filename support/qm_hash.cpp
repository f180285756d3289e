// String-keyed chained hash table: the client's call table and the server's
// per-data-source access rules.
#include "qm_hash.h"

#include <cstdlib>
#include <cstring>

namespace {

// Adding, finding and removing each turn the key into a bucket number with hash_string and walk
// that one chain by exact comparison, so bucket_count must stay fixed while items are chained.
// Adding searches first, which keeps a key from occurring twice. Flush, initialize and dispose all
// empty the table through free_chains; a removed item is only unlinked and passes to the caller.
// The qm_ functions forward to their namesakes.
constexpr int default_bucket_count = 53;

// Both keys must be non-null. Two empty keys match, since their first bytes are both the
// terminator.
bool same_key(const char *a, const char *b)
{
    // The first byte decides most misses without a full compare.
    return a[0] == b[0] && std::strcmp(a, b) == 0;
}

void free_chains(hash_table *table, hash_free_fn free_fn, int flag)
{
    for (int i = 0; i < table->bucket_count; ++i) {
        hash_item *item = table->buckets[i];
        while (item != nullptr) {
            // The link is read before the item is freed, because the loop goes on from it.
            hash_item *next = item->next;
            if (flag) {
                if (free_fn != nullptr)
                    free_fn(item->data);
                else
                    std::free(item->data);
                std::free(const_cast<char *>(item->key));
            }
            std::free(item);
            item = next;
        }
        // Clearing the head leaves the table ready for new items after a flush.
        table->buckets[i] = nullptr;
    }
    table->item_count = 0;
}

}  // namespace

hash_table *make_hash_table(int bucket_count)
{
    if (bucket_count < 0)
        return nullptr;
    if (bucket_count == 0)
        bucket_count = default_bucket_count;
    auto *table = static_cast<hash_table *>(std::calloc(1, sizeof(hash_table)));
    if (table == nullptr)
        return nullptr;
    table->buckets = static_cast<hash_item **>(
        std::calloc(static_cast<std::size_t>(bucket_count), sizeof(hash_item *)));
    if (table->buckets == nullptr) {
        // The half-made table is released, so a failed call leaves nothing allocated.
        std::free(table);
        return nullptr;
    }
    table->bucket_count = bucket_count;
    return table;
}

// With 53 buckets, "ab" gives h = 97, then 4 * 97 + 98 = 486, and 486 % 53 = 9.
int hash_string(const char *key, hash_table *table)
{
    if (key == nullptr || table == nullptr || table->bucket_count <= 0)
        return 0;
    // Unsigned arithmetic gives the 32-bit wrap-around without overflow.
    std::uint32_t h = 0;
    // Bytes from 0x80 up count as negative: the one-byte key 0xE9 adds -23, which wraps, is masked
    // to 2147483625 and lands in bucket 51 of 53; read as unsigned it would land in 21.
    for (const char *p = key; *p != '\0'; ++p)
        h = 4u * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    return static_cast<int>((h & 0x7FFFFFFFu) % static_cast<std::uint32_t>(table->bucket_count));
}

hash_item *find_hash_item(const char *key, hash_table *table)
{
    if (key == nullptr || table == nullptr || table->buckets == nullptr)
        return nullptr;
    for (hash_item *item = table->buckets[hash_string(key, table)]; item != nullptr; item = item->next)
        if (same_key(item->key, key)) {
            ++item->hit_count;
            return item;
        }
    return nullptr;
}

hash_item *add_hash_item(const char *key, hash_table *table)
{
    if (key == nullptr || table == nullptr || table->buckets == nullptr)
        return nullptr;
    // The search also raises the hit count, so adding a present key counts as a hit.
    if (hash_item *found = find_hash_item(key, table))
        return found;
    auto *item = static_cast<hash_item *>(std::calloc(1, sizeof(hash_item)));
    if (item == nullptr)
        return nullptr;
    item->key = key;
    // Walking the address of each link lets one store serve both an empty bucket and the end of a
    // chain.
    hash_item **link = &table->buckets[hash_string(key, table)];
    while (*link != nullptr)
        link = &(*link)->next;
    *link = item;
    ++table->item_count;
    return item;
}

hash_item *remove_hash_item(const char *key, hash_table *table)
{
    if (key == nullptr || table == nullptr || table->buckets == nullptr)
        return nullptr;
    // link addresses the pointer that leads to the item, so the head needs no case of its own.
    for (hash_item **link = &table->buckets[hash_string(key, table)]; *link != nullptr; link = &(*link)->next) {
        hash_item *item = *link;
        if (same_key(item->key, key)) {
            *link = item->next;
            // The item handed back no longer leads into the chain it left.
            item->next = nullptr;
            --table->item_count;
            return item;
        }
    }
    return nullptr;
}

void flush_hash_table(hash_table *table, hash_free_fn free_fn, int flag)
{
    if (table == nullptr || table->buckets == nullptr)
        return;
    free_chains(table, free_fn, flag);
}

void dispose_hash_table(hash_table *table)
{
    if (table == nullptr)
        return;
    flush_hash_table(table, nullptr, 0);
    std::free(table->buckets);
    std::free(table);
}

void initialize_hash_table(hash_table *table)
{
    flush_hash_table(table, nullptr, 0);
}

// Reading a chain this way leaves the hit counts alone; the caller goes on through next.
hash_item *get_hash_bucket(int index, hash_table *table)
{
    if (table == nullptr || table->buckets == nullptr || index < 0 || index >= table->bucket_count)
        return nullptr;
    return table->buckets[index];
}

hash_table *qm_make_hash_table(int bucket_count)
{
    return make_hash_table(bucket_count);
}

hash_item *qm_add_hash_item(const char *key, hash_table *table)
{
    return add_hash_item(key, table);
}

hash_item *qm_find_hash_item(const char *key, hash_table *table)
{
    return find_hash_item(key, table);
}

void qm_flush_hash_table(hash_table *table, hash_free_fn free_fn, int flag)
{
    flush_hash_table(table, free_fn, flag);
}
