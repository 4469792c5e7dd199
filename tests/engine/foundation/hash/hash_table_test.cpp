#include "engine/foundation/hash/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

TEST(Lookup3, PublishedVectors) {
    struct Case {
        const char *key;
        size_t length;
        uint32_t initval, hash;
    };
    const Case cases[] = {
        {"", 0, 0, 0xdeadbeefu},
        {"", 0, 0xdeadbeefu, 0xbd5b7ddeu},
        {"Four score and seven years ago", 30, 0, 0x17770551u},
        {"Four score and seven years ago", 30, 1, 0xcd628161u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(htab_hashlittle(c.key, c.length, c.initval), c.hash) << c.key << " " << c.initval;
}

TEST(Lookup3, AlignmentDoesNotChangeTheHash) {
    const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
    alignas(8) char buf[128];
    for (size_t len = 0; len <= text.size(); len++) {
        memcpy(buf, text.data(), len);
        const uint32_t want = htab_hashlittle(buf, len, 7);
        for (size_t shift = 1; shift < 8; shift++) {
            memcpy(buf + shift, text.data(), len);
            ASSERT_EQ(htab_hashlittle(buf + shift, len, 7), want) << len << "@" << shift;
        }
        // Every byte counts, also in a short tail.
        if (len > 0) {
            memcpy(buf, text.data(), len);
            buf[len - 1] ^= 1;
            EXPECT_NE(htab_hashlittle(buf, len, 7), want) << len;
        }
    }
    const char nul = 0;
    EXPECT_EQ(htab_hash_string("", 0), htab_hashlittle(&nul, 1, 0));
    EXPECT_EQ(htab_hash_string("abc", 5), htab_hashlittle("abc", 4, 5));
}

TEST(RotHash, StartValueAndSteps) {
    EXPECT_EQ(rothash_bytes("", 0), 0x31415926u);
    EXPECT_EQ(rothash_bytes(nullptr, 5), 0x31415926u);
    auto rotl = [](uint32_t h) { return (h << 1) | (h >> 31); };
    const uint8_t zero = 0, seq[] = {0, 1, 7};
    EXPECT_EQ(rothash_bytes(&zero, 1), rotl(0x31415926u) ^ 0x62927721u);
    EXPECT_EQ(rothash_bytes(seq, 3),
              rotl(rotl(rotl(0x31415926u) ^ 0x62927721u) ^ 0x43B3CF79u) ^ 0x7CD98E52u);
    EXPECT_EQ(rothash_string(""), rothash_bytes(&zero, 1));
    EXPECT_EQ(rothash_string("ab"), rothash_bytes("ab", 3));
    EXPECT_NE(rothash_string("ab"), rothash_string("ba"));
}

TEST(HashTable, PrimeSizes) {
    struct Case {
        int64_t expected;
        int32_t buckets;
    };
    const Case cases[] = {{0, 53},
                          {53, 53},
                          {54, 97},
                          {1000, 1543},
                          {50331653, 50331653},
                          {50331654, 50331654},
                          {60000000, 60000000}};
    for (const Case &c : cases) EXPECT_EQ(htab_prime_size(c.expected), c.buckets) << c.expected;
}

TEST(HashTable, LookupCreatesOnceAndOwnsCopies) {
    HashTable *t = htab_new(53, 1, 24);
    ASSERT_NE(t, nullptr);
    char key[] = "alpha";
    HashEntry *e = htab_lookup(t, key, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->key, key);  // the table's own copy
    EXPECT_STREQ(e->key, "alpha");
    uint64_t payload;
    memcpy(&payload, htab_payload(e), 8);
    EXPECT_EQ(payload, 0u);
    payload = 42;
    memcpy(htab_payload(e), &payload, 8);
    key[0] = 'A';  // the caller's buffer may change afterwards
    EXPECT_EQ(htab_lookup(t, "alpha", 1), e);
    EXPECT_EQ(htab_lookup(t, "alpha", 0), e);
    EXPECT_EQ(htab_lookup(t, "Alpha", 0), nullptr);
    EXPECT_EQ(htab_lookup(t, nullptr, 1), nullptr);
    EXPECT_EQ(htab_lookup(nullptr, "alpha", 1), nullptr);
    EXPECT_EQ(htab_collisions(t), 0);
    htab_free(&t);
    EXPECT_EQ(t, nullptr);
    htab_free(&t);

    // Without own keys the caller's pointer is stored.
    HashTable *borrowed = htab_new(97, 0, 16);
    static const char stable[] = "beta";
    EXPECT_EQ(htab_lookup(borrowed, stable, 1)->key, stable);
    htab_free(&borrowed);

    EXPECT_EQ(htab_new(0, 1, 24), nullptr);
    EXPECT_EQ(htab_new(53, 1, 8), nullptr);
}

TEST(HashTable, CollisionsChainAfterTheEntryInPlace) {
    // Two keys of one bucket, found by hashing candidates.
    std::vector<std::string> same;
    const uint32_t target = htab_hash_string("k0", 0) % 53;
    same.push_back("k0");
    for (int i = 1; same.size() < 3; i++) {
        std::string k = "k" + std::to_string(i);
        if (htab_hash_string(k.c_str(), 0) % 53 == target) same.push_back(k);
    }
    HashTable *t = htab_new(53, 1, 32);
    HashEntry *first = htab_lookup(t, same[0].c_str(), 1);
    HashEntry *second = htab_lookup(t, same[1].c_str(), 1);
    EXPECT_EQ(reinterpret_cast<char *>(first), t->bucket_array + size_t(target) * 32);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(htab_collisions(t), 1);
    HashEntry *third = htab_lookup(t, same[2].c_str(), 1);
    EXPECT_EQ(first->next, third);  // linked directly after the entry in place
    EXPECT_EQ(third->next, second);
    EXPECT_EQ(htab_collisions(t), 2);
    for (const std::string &k : same) EXPECT_STREQ(htab_lookup(t, k.c_str(), 0)->key, k.c_str());
    htab_free(&t);
}

TEST(HashTable, ForeachVisitsEveryKeyAndStops) {
    HashTable *t = htab_new(53, 1, 16);
    for (int i = 0; i < 200; i++) htab_lookup(t, ("key" + std::to_string(i)).c_str(), 1);
    EXPECT_GT(htab_collisions(t), 0);
    std::vector<std::string> seen;
    auto collect = [](void *user, HashEntry *e) {
        static_cast<std::vector<std::string> *>(user)->push_back(e->key);
        return 0;
    };
    EXPECT_EQ(htab_foreach(t, collect, &seen), 0);
    ASSERT_EQ(seen.size(), 200u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());

    int visits = 0;
    auto stop = [](void *user, HashEntry *) {
        ++*static_cast<int *>(user);
        return 7;
    };
    EXPECT_EQ(htab_foreach(t, stop, &visits), 7);
    EXPECT_EQ(visits, 1);
    htab_free(&t);
}
