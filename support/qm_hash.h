// String-keyed chained hash table.
//
// The table keeps the caller's key pointer, never a copy, so a key must live
// as long as its item. Items and tables are allocated with malloc: an item
// that remove_hash_item hands back is freed by the caller with free().
// The server registers the first four calls also under qm_ names; both names
// do the same.
#pragma once

#include <cstdint>

struct hash_item {
    hash_item *next;       // next item of the same chain
    const char *key;       // the caller's text
    void *data;            // the caller's pointer, none when new
    std::int32_t hit_count;  // how often the item was found; 0 for a new item
};

struct hash_table {
    hash_item **buckets;       // one chain head per bucket
    std::int32_t bucket_count;
    std::int32_t item_count;
};

// Releases an item's data when a table is flushed with the flag set.
typedef void (*hash_free_fn)(void *data);

// A table with bucket_count empty buckets (0: 53). None for a negative count
// or when memory runs out.
hash_table *make_hash_table(int bucket_count);

// The item of key: an existing one is returned with its hit count raised by
// one (as find_hash_item does); otherwise a new item with hit count 0, no data
// and the caller's key pointer is appended at the end of its chain, so a hit
// count of 0 tells the caller the item is new. None for a none table or key,
// or when memory runs out.
hash_item *add_hash_item(const char *key, hash_table *table);

// The item whose key equals key exactly (case-sensitive), with its hit count
// raised by one; none when absent or for a none table or key.
hash_item *find_hash_item(const char *key, hash_table *table);

// Unlinks the item of key and lowers the item count. Returns the item, which
// the caller now owns (free()), or none when absent.
hash_item *remove_hash_item(const char *key, hash_table *table);

// Frees every item and leaves all buckets empty. With flag non-zero each
// item's data is first released (with free_fn when given, else with free)
// and its key with free: only then must keys and data be malloc'd by the
// caller. With flag 0 keys and data stay with the caller.
void flush_hash_table(hash_table *table, hash_free_fn free_fn, int flag);

// Frees the items still in the table (keys and data stay with the caller),
// the bucket array and the table.
void dispose_hash_table(hash_table *table);

// Empties every bucket. Items still chained belong to the table and are
// freed as flush_hash_table(table, none, 0) does.
void initialize_hash_table(hash_table *table);

// The head of chain index, or none for an index outside the table.
hash_item *get_hash_bucket(int index, hash_table *table);

// The bucket of key: h = 4 * h + c over the key's bytes taken as signed
// bytes, in 32-bit arithmetic, then (h & 0x7FFFFFFF) modulo the bucket count.
// An empty key, a none key or a none table gives 0.
int hash_string(const char *key, hash_table *table);

hash_table *qm_make_hash_table(int bucket_count);
hash_item *qm_add_hash_item(const char *key, hash_table *table);
hash_item *qm_find_hash_item(const char *key, hash_table *table);
void qm_flush_hash_table(hash_table *table, hash_free_fn free_fn, int flag);
