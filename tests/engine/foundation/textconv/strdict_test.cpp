#include "engine/foundation/textconv/strdict.h"
#include "engine/foundation/hash/hash_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(StrDict, SetGetReplace) {
    StrDict *d = strdict_new(10, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->table->buckets, 53);
    int a = 1, b = 2;
    EXPECT_EQ(strdict_set(d, "disk1", &a), 1);
    EXPECT_EQ(strdict_get(d, "disk1"), &a);
    EXPECT_EQ(strdict_get(d, "disk2"), nullptr);
    EXPECT_EQ(strdict_set(d, "disk1", &b), 1);  // replaced
    EXPECT_EQ(strdict_get(d, "disk1"), &b);

    EXPECT_EQ(strdict_set(d, "none", nullptr), 0);  // a null value stores nothing
    EXPECT_EQ(strdict_get(d, "none"), nullptr);
    EXPECT_EQ(strdict_set(d, nullptr, &a), 0);
    EXPECT_EQ(strdict_set(nullptr, "x", &a), 0);
    EXPECT_EQ(strdict_get(nullptr, "x"), nullptr);

    std::string key = "temporary";
    EXPECT_EQ(strdict_set(d, key.c_str(), &a), 1);
    key = "overwritten";  // the dictionary keeps its own copy of the key
    EXPECT_EQ(strdict_get(d, "temporary"), &a);
    strdict_free(d);
    strdict_free(nullptr);
}

std::set<std::string> g_freed;

TEST(StrDict, FreeReleasesEveryValue) {
    g_freed.clear();
    StrDict *d = strdict_new(1000, [](void *value, HashEntry *entry) {
        g_freed.insert(entry->key);
        free(value);
    });
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->table->buckets, 1543);
    for (int i = 0; i < 3000; ++i) {  // more than the buckets: chains too
        const std::string k = "/dev/loop" + std::to_string(i);
        ASSERT_EQ(strdict_set(d, k.c_str(), strdup(k.c_str())), 1);
    }
    for (int i = 0; i < 3000; i += 101) {
        const std::string k = "/dev/loop" + std::to_string(i);
        EXPECT_STREQ(static_cast<char *>(strdict_get(d, k.c_str())), k.c_str());
    }
    strdict_free(d);  // the sanitizer run reports any value left behind
    EXPECT_EQ(g_freed.size(), 3000u);
}

}  // namespace
