// A synthetic catalog in a private folder for the catalog's tests.
#pragma once

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/synthetic_catalog.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sktest {

// Gives each test a new catalog in a private temporary folder. SetUp makes the temp-file root and
// then the catalog from it, so TearDown drops the catalog before it frees the root. Errors are
// cleared last, so that tests don't see any recorded during setup.
class CatalogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = tf_new(nullptr, dir_.path().c_str());
        ASSERT_NE(root_, nullptr);
        cat_ = std::make_unique<SyntheticCatalog>(root_);
        ASSERT_TRUE(cat_->ok());
        clear_engine_errors();
    }
    void TearDown() override {
        cat_.reset();
        tf_free(&root_);
    }
    FileSystem *fs() { return cat_->fs(); }
    std::string file_bytes(const char *name) { return read_file(dir_.path() / "HFS.1" / name); }

    TempDir dir_{"skcat"};
    TempFiles *root_ = nullptr;
    std::unique_ptr<SyntheticCatalog> cat_;
};

}  // namespace sktest
