// A small linked catalog (sorted by parent and name, parent indices added)
// for the tree, walk and selection tests, with helpers to find and patch
// keys in the key cache.
#pragma once

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/engine/control/catalog/catalog_fixture.h"
#include "tests/support/error_codes.h"
#include "tests/support/synthetic_catalog.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace sktest {

class TreeCatalog : public CatalogTest {
  protected:
    // Writes the nodes, sorts by parent and name and links parents.
    void build(const std::function<void(SyntheticCatalog &)> &nodes) {
        ASSERT_EQ(cat_->begin(), 0);
        nodes(*cat_);
        ASSERT_EQ(cat_->end(), 0);
        ASSERT_GT(cat_sort_with_options(fs(), CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER), 0);
        ASSERT_EQ(cat_add_parent_indices(fs()), 0);
        ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
        clear_engine_errors();
    }
    static SynthFile file(int64_t id, int64_t pid, const char *name, uint64_t size,
                          uint32_t flags = 0) {
        SynthFile f;
        f.id = id;
        f.pid = pid;
        f.name = name;
        f.data_size = size;
        f.flags = flags;
        f.start = size ? id * 8 : -1;
        return f;
    }
    int64_t kn(int64_t pid, int64_t id) {
        CatKey *k = cat_find_entry(fs(), pid, id, 0);
        return k ? cat_keynum(fs(), k) : -1;
    }
    CatKey *key(int64_t keynum) { return cat_get_key_by_num(fs(), keynum, 0); }
    uint32_t state(int64_t keynum) { return ck_select_state(key(keynum)->flags); }
    // Changes a key in the cache as a damaged catalog would hold it.
    void patch(int64_t keynum, const std::function<void(CatKey &)> &change) {
        CatKey *k = key(keynum);
        ASSERT_NE(k, nullptr);
        change(*k);
        fc_mark_dirty(fs()->key_cache, k);
    }

};

}  // namespace sktest
