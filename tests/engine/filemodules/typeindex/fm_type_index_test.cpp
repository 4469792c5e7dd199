/*
 * Checks the index that maps type paths such as "Pics/JPEG" to sorted sets of keys, each key made
 * from a module code and a subtype. Adding a path can spread its key to all parent paths, and a
 * list of entries can be searched for the first one holding a key. The last test ties the index to
 * module nodes in the property tree and to the paths a module keeps for embedded types. The first
 * three tests do not empty the shared index, so each uses top-level names of its own.
 */
#include "engine/filemodules/typeindex/fm_type_index.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Copies the keys out for comparison. An entry without keys gives an empty list, which must stay
// distinct from no entry at all.
std::vector<uint64_t> keys_of(const char *path) {
    const FmTypeEntry *e = fm_type_entry_find(path);
    if (!e) return {99};  // marks a missing entry
    const auto *k = reinterpret_cast<const uint64_t *>(e->keys->data);
    return std::vector<uint64_t>(k, k + e->keys->count);
}

// The subtype is part of the key, so kJpeg and kJpeg2 are different keys of one module.
const uint64_t kJpeg = fm_type_key(fm_code("jpeg"), 0);
const uint64_t kJpeg2 = fm_type_key(fm_code("jpeg"), 2);
const uint64_t kTiff = fm_type_key(fm_code("tiff"), 1);

}  // namespace

TEST(FmTypeIndexTest, KeysJoinThePathAndItsParents) {
    // The higher subtype goes in first and the lower one twice, so both sorting and the removal of
    // duplicates are put to the test.
    ASSERT_NE(fm_add_type_path("Pics/JPEG/J.jpg", kJpeg2, FM_TYPE_WITH_PARENTS), nullptr);
    ASSERT_NE(fm_add_type_path("Pics/JPEG/J.jpg", kJpeg, FM_TYPE_WITH_PARENTS), nullptr);
    ASSERT_NE(fm_add_type_path("Pics/JPEG/J.jpg", kJpeg, FM_TYPE_WITH_PARENTS), nullptr);
    ASSERT_NE(fm_add_type_path("Pics/TIFF", kTiff, 0), nullptr);
    ASSERT_NE(fm_add_type_path("Pics/Plain", 0, FM_TYPE_WITH_PARENTS), nullptr);
    struct Case {
        const char *path;
        std::vector<uint64_t> keys;
    } cases[] = {
        {"Pics/JPEG/J.jpg", {kJpeg, kJpeg2}},  // sorted, no duplicates
        {"Pics/JPEG", {kJpeg, kJpeg2}},
        {"Pics", {kJpeg, kJpeg2}},  // TIFF was added without its parents
        {"Pics/TIFF", {kTiff}},
        {"Pics/Plain", {}},  // key 0: the path only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(keys_of(c.path), c.keys);
        EXPECT_STREQ(fm_type_entry_find(c.path)->path, c.path);
    }
}

TEST(FmTypeIndexTest, InvalidKeysAndPathsAreRefused) {
    // The two lengths lie on either side of the limit: 63 bytes fit, 64 do not.
    const std::string c63(63, 'c'), c64(64, 'c');
    struct Case {
        const char *what;
        std::string path;
        uint64_t key;
        bool accepted;
    } cases[] = {
        {"fm_id all ones", "Bad/Ones", fm_type_key(0xFFFFFFFFu, 1), false},
        {"subtype 0xFFFF", "Bad/Sub", fm_type_key(fm_code("jpeg"), 0xFFFF), false},
        {"fm_id 0 with a subtype", "Bad/Zero", fm_type_key(0, 5), false},
        {"beyond 48 bits", "Bad/Wide", uint64_t(1) << 50, false},
        {"fm_id 0, subtype 0", "Ok/Nokey", 0, true},
        {"six components", "L1/L2/L3/L4/L5/L6", kJpeg, true},
        {"seven components", "M1/M2/M3/M4/M5/M6/M7", kJpeg, false},
        {"63-byte component", "Long/" + c63, kJpeg, true},
        {"64-byte component", "Longer/" + c64, kJpeg, false},
        {"empty component", "Empty//x", kJpeg, false},
        {"trailing slash", "Trail/", kJpeg, false},
        {"empty path", "", kJpeg, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The path is tried with the parents flag, so a refusal must also undo or avoid the
        // creation of parents.
        EXPECT_EQ(fm_add_type_path(c.path.c_str(), c.key, FM_TYPE_WITH_PARENTS) != nullptr,
                  c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(fm_type_entry_find(c.path.c_str()), nullptr);
            // The part before the first slash, or the whole string if there is none.
            const std::string first = c.path.substr(0, c.path.find('/'));
            if (first != "Long" && first != "L1") {
                EXPECT_EQ(fm_type_entry_find(first.c_str()), nullptr) << "no parent left behind";
            }
        }
    }
    EXPECT_EQ(fm_add_type_path(nullptr, kJpeg, 0), nullptr);
}

TEST(FmTypeIndexTest, MatchFindsTheFirstListedEntryHoldingTheKey) {
    FmTypeEntry *movies = fm_add_type_path("Match/Movies", kTiff, 0);
    FmTypeEntry *images = fm_add_type_path("Match/Images", kJpeg, 0);
    FmTypeEntry *both = fm_add_type_path("Match/Both", kJpeg, 0);
    fm_add_type_path("Match/Both", kTiff, 0);
    ASSERT_TRUE(movies && images && both);
    MemBuf *list = membuf_new();
    // Set before appending, so that the count of 1 below means one pointer and not one byte.
    list->element_size = sizeof(FmTypeEntry *);
    // both stands before images here though it was added later. kJpeg is in both entries, and the
    // list order decides for both.
    for (FmTypeEntry *e : {movies, both, images}) membuf_append(list, &e, 1);
    struct Case {
        uint64_t key;
        FmTypeEntry *expected;
    } cases[] = {{kTiff, movies}, {kJpeg, both}, {kJpeg2, nullptr}};
    for (const Case &c : cases) EXPECT_EQ(fm_type_entry_match(c.key, list), c.expected);
    // An empty list and a null list each give null rather than an error.
    list->count = 0;
    EXPECT_EQ(fm_type_entry_match(kJpeg, list), nullptr);
    EXPECT_EQ(fm_type_entry_match(kJpeg, nullptr), nullptr);
    membuf_free(list);
}

class FmModuleNodeTest : public sktest::RegistryTest {};

TEST_F(FmModuleNodeTest, ModuleNodesAndTheirTypePaths) {
    FmInfoNode *node = fm_module_node("Docs/PDF/P.pdf");
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(fm_node_path(node), "File Modules/Docs/PDF/P.pdf");
    EXPECT_TRUE(node->kind & 4);
    // The node brings its type path and all parents into the index, but no key yet.
    for (const char *p : {"Docs/PDF/P.pdf", "Docs/PDF", "Docs"})
        EXPECT_EQ(keys_of(p), std::vector<uint64_t>{}) << p;
    // Six components fit the index, not the node under "File Modules".
    EXPECT_EQ(fm_module_node("N1/N2/N3/N4/N5/N6"), nullptr);
    EXPECT_EQ(fm_module_node("Bad//Node"), nullptr);

    // Zeroed memory, so type_paths starts as null and the first embedded path has to create the
    // list.
    auto *m = static_cast<FilModule *>(std::calloc(1, sizeof(FilModule)));
    m->fm_id = fm_code("pdf ");
    ASSERT_NE(fm_module_type_path(m, "Docs/PDF/P.pdf", 3), nullptr);
    // The key reached the top-level parent, with subtype 3 kept.
    EXPECT_EQ(keys_of("Docs"), std::vector<uint64_t>{fm_type_key(fm_code("pdf "), 3)});
    FmTypeEntry *inner = fm_module_embedded_path(m, "Pics/Inner");
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(m->type_paths, nullptr);
    EXPECT_EQ(m->type_paths->count, 1);
    // Added after the entry went into the module's list. The match still finds it, because the
    // list refers to the index entry and holds no copy of its keys.
    fm_add_type_path("Pics/Inner", kJpeg, 0);
    EXPECT_EQ(fm_type_entry_match(kJpeg, m->type_paths), inner);
    // Frees the list only; the entries it refers to belong to the index.
    membuf_free(m->type_paths);
    std::free(m);
}
