// Chained hash tables with the first entry of each chain in the bucket array.
#include "engine/foundation/hash/hash_table.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kPrimes[] = {
    53,    97,     193,    389,    769,     1543,    3079,    6151,     12289,    24593,    49157,
    98317, 196613, 393241, 786433, 1572869, 3145739, 6291469, 12582917, 25165843, 50331653,
};

HashEntry *bucket(const HashTable *table, uint32_t index) {
    return reinterpret_cast<HashEntry *>(table->bucket_array +
                                         size_t(index) * size_t(table->entry_size));
}

// The key as the entry stores it; NULL when an owned copy cannot be made.
char *stored_key(const HashTable *table, const char *key) {
    return table->own_keys ? strdup(key) : const_cast<char *>(key);
}

}  // namespace

int32_t htab_prime_size(int64_t expected) {
    for (int32_t p : kPrimes)
        if (p >= expected) return p;
    return expected > INT32_MAX ? INT32_MAX : int32_t(expected);
}

HashTable *htab_new(int32_t buckets, int own_keys, int32_t entry_size) {
    if (buckets <= 0 || entry_size < int32_t(sizeof(HashEntry))) return nullptr;
    HashTable *table = static_cast<HashTable *>(calloc(1, sizeof(HashTable)));
    if (!table) return nullptr;
    table->bucket_array = static_cast<char *>(calloc(size_t(buckets), size_t(entry_size)));
    if (!table->bucket_array) {
        free(table);
        return nullptr;
    }
    table->own_keys = own_keys ? 1 : 0;
    table->buckets = buckets;
    table->entry_size = entry_size;
    return table;
}

HashEntry *htab_lookup(HashTable *table, const char *key, int create) {
    if (!table || !key) return nullptr;
    HashEntry *head = bucket(table, htab_hash_string(key, 0) % uint32_t(table->buckets));
    if (!head->key) {
        if (!create) return nullptr;
        head->key = stored_key(table, key);
        return head->key ? head : nullptr;
    }
    for (HashEntry *e = head; e; e = e->next)
        if (strcmp(e->key, key) == 0) return e;
    if (!create) return nullptr;
    HashEntry *e = static_cast<HashEntry *>(calloc(1, size_t(table->entry_size)));
    if (!e) return nullptr;
    e->key = stored_key(table, key);
    if (!e->key) {  // a chained entry never goes without its key
        free(e);
        return nullptr;
    }
    e->next = head->next;
    head->next = e;
    return e;
}

int htab_foreach(HashTable *table, int (*callback)(void *user, HashEntry *entry), void *user) {
    if (!table || !callback) return 0;
    for (int32_t i = 0; i < table->buckets; i++) {
        HashEntry *head = bucket(table, uint32_t(i));
        if (head->key)
            if (int r = callback(user, head)) return r;
        for (HashEntry *e = head->next; e; e = e->next)
            if (int r = callback(user, e)) return r;
    }
    return 0;
}

int32_t htab_collisions(const HashTable *table) {
    if (!table) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < table->buckets; i++)
        for (HashEntry *e = bucket(table, uint32_t(i))->next; e; e = e->next) n++;
    return n;
}

void htab_free(HashTable **tablep) {
    if (!tablep || !*tablep) return;
    HashTable *table = *tablep;
    *tablep = nullptr;
    for (int32_t i = 0; i < table->buckets; i++) {
        HashEntry *head = bucket(table, uint32_t(i));
        for (HashEntry *e = head->next, *next; e; e = next) {
            next = e->next;
            if (table->own_keys) free(e->key);
            free(e);
        }
        if (table->own_keys) free(head->key);
    }
    free(table->bucket_array);
    free(table);
}

uint32_t htab_hash_string(const char *key, uint32_t initval) {
    return htab_hashlittle(key, strlen(key) + 1, initval);
}
