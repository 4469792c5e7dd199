#include "engine/foundation/textconv/strdict.h"

#include "engine/foundation/hash/hash_table.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kEntrySize = 24;

void *value_of(HashEntry *e) {
    void *v;
    memcpy(&v, htab_payload(e), sizeof v);
    return v;
}

}  // namespace

StrDict *strdict_new(int64_t expected_count, strdict_free_fn free_value) {
    auto *d = static_cast<StrDict *>(calloc(1, sizeof(StrDict)));
    if (!d) return nullptr;
    d->table = htab_new(htab_prime_size(expected_count), 1, kEntrySize);
    if (!d->table) {
        free(d);
        return nullptr;
    }
    d->free_value = free_value;
    return d;
}

int strdict_set(StrDict *d, const char *key, void *value) {
    if (!d || !key || !value) return 0;
    HashEntry *e = htab_lookup(d->table, key, 1);
    if (!e || !e->key) return 0;
    memcpy(htab_payload(e), &value, sizeof value);
    return 1;
}

void *strdict_get(StrDict *d, const char *key) {
    if (!d || !key) return nullptr;
    HashEntry *e = htab_lookup(d->table, key, 0);
    return e ? value_of(e) : nullptr;
}

void strdict_free(StrDict *d) {
    if (!d) return;
    if (d->free_value)
        htab_foreach(
            d->table,
            [](void *user, HashEntry *e) {
                static_cast<StrDict *>(user)->free_value(value_of(e), e);
                return 0;
            },
            d);
    htab_free(&d->table);
    free(d);
}
