// String-keyed hash tables with fixed-size entries that the caller fills in.
// The bucket array holds the first entry of each chain in place, so the
// first key of a bucket costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashEntry {
    HashEntry *next;  // next entry of the chain, or NULL
    char *key;        // NULL for an unused in-place entry
    // entry size - 16 bytes of payload follow, zeroed when the entry is made
};
static_assert(sizeof(HashEntry) == 16);

struct HashTable {
    uint8_t own_keys;  // non-zero: keys are copied in and freed with the table
    uint8_t spare1[3];
    int32_t buckets;
    int32_t entry_size;  // at least 16
    uint8_t spare2[4];
    char *bucket_array;  // buckets x entry_size bytes
};

// The caller's part of an entry.
inline void *htab_payload(HashEntry *entry) {
    return reinterpret_cast<char *>(entry) + 16;
}

// The smallest listed prime bucket count not below expected (the count
// itself above the list).
int32_t htab_prime_size(int64_t expected);
// NULL when the arguments are unusable or memory is short.
HashTable *htab_new(int32_t buckets, int own_keys, int32_t entry_size);
// The entry of key; with create, a new zeroed entry when there is none.
// NULL for a NULL table or key, a miss without create, or no memory.
HashEntry *htab_lookup(HashTable *table, const char *key, int create);
// Visits every keyed entry, bucket by bucket; a non-zero callback result
// stops the walk and is answered.
int htab_foreach(HashTable *table, int (*callback)(void *user, HashEntry *entry), void *user);
// Entries that do not sit in place.
int32_t htab_collisions(const HashTable *table);
// Frees the table, its chained entries and owned keys; clears *table.
// Payload contents are the caller's to free first.
void htab_free(HashTable **table);

// lookup3's hashlittle of length bytes.
uint32_t htab_hashlittle(const void *key, size_t length, uint32_t initval);
// hashlittle over the key and its terminating NUL.
uint32_t htab_hash_string(const char *key, uint32_t initval);

// The rotating table hash: h = rotl(h, 1) ^ T[byte], from 0x31415926.
uint32_t rothash_bytes(const void *bytes, int64_t n);
// Over the string and its NUL.
uint32_t rothash_string(const char *str);
