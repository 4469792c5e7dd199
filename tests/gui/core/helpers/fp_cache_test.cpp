// The preview cache: at most 15 copies, the least recently used one leaves
// first and its leaving is announced (the backend deletes that file then).
#include "gui/core/helpers/sk_fp_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pairs a cache with the list of keyrefs it announced as removed, in order of announcement. The
// connected lambda holds this object's address, so a Recorded must stay where it was built.
struct Recorded {
    SKFPCache cache;
    std::vector<qint64> removed;
    Recorded() {
        QObject::connect(&cache, &SKFPCache::SKFPFileRemovedFromCacheNotification, &cache,
                         [this](qint64 k) { removed.push_back(k); });
    }
    // Keyrefs go in ascending order, so 1 is the least recently used afterwards; 15 fill the cache
    // without an eviction.
    void fill(int n) {
        for (int k = 1; k <= n; k++) cache.addFile(k, SKFPFile(QString("/w/p/%1").arg(k)));
    }
};

TEST(SKFPCacheTest, ASixteenthEntryEvictsTheLeastRecentlyUsedOne) {
    struct Case {
        const char *what;
        std::vector<int64_t> touched;  // after filling 1..15, in this order
        qint64 evicted;
    };
    const Case cases[] = {
        {"nothing touched: the first added", {}, 1},
        {"the first touched: the second", {1}, 2},
        {"all but 7 touched", {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}, 7},
        {"a touch of a missing keyref changes nothing", {99}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorded r;
        r.fill(15);
        // Touching 1 moves it behind 15, which leaves 2 as the oldest; 99 is not in the cache, so
        // the order stays 1 to 15.
        for (int64_t k : c.touched) r.cache.touchFile(k);
        EXPECT_TRUE(r.removed.empty());
        r.cache.addFile(16, SKFPFile("/w/p/16"));
        EXPECT_EQ(r.removed, std::vector<qint64>{c.evicted});
        EXPECT_EQ(r.cache.length(), 15);
        EXPECT_FALSE(r.cache.isFileInCache(c.evicted));
        EXPECT_EQ(r.cache.filePath(16), "/w/p/16");
    }
}

TEST(SKFPCacheTest, ReplacingAnEntryEvictsNothing) {
    Recorded r;
    r.fill(15);
    // Keyref 3 is already there, so the count stays at 15 and nothing has to leave.
    r.cache.addFile(3, SKFPFile("/w/p/3b"));
    EXPECT_TRUE(r.removed.empty());
    EXPECT_EQ(r.cache.filePath(3), "/w/p/3b");
    // The replaced entry counts as just used.
    r.cache.addFile(16, SKFPFile("/w/p/16"));
    EXPECT_EQ(r.removed, std::vector<qint64>{1});
}

TEST(SKFPCacheTest, UsesAreCountedAndFlushingAnnouncesNothing) {
    Recorded r;
    r.fill(2);
    EXPECT_EQ(r.cache.file(1).refCount(), 1);
    r.cache.touchFile(1);
    // Adding counted as the first use and the touch as the second. Reading through file() does not
    // count: the dump below still ends in 2.
    EXPECT_EQ(r.cache.file(1).refCount(), 2);
    EXPECT_GT(r.cache.file(1).timeInterval(), 8e8);  // after 2026 began
    EXPECT_EQ(r.cache.file(1).stringDump(), "/w/p/1 2");

    SKFPFile f("/x");
    f.decrementRefCount();
    EXPECT_EQ(f.refCount(), 0);

    r.cache.removeFileByKeyRef(2);
    r.cache.removeFileByKeyRef(2);  // gone already: announced once
    EXPECT_EQ(r.removed, std::vector<qint64>{2});
    r.cache.flushCache();
    EXPECT_EQ(r.cache.length(), 0);
    // Keyref 1 was still cached when the flush came; the single announcement is that of 2.
    EXPECT_EQ(r.removed.size(), 1u);
    r.cache.popCache();  // empty: nothing to do
    EXPECT_EQ(r.removed.size(), 1u);
}

}  // namespace
