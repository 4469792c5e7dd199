// Allocation-block commands on a fake file system of a live scan.
#include "engine/control/keyref/keyref.h"
#include "tests/engine/control/engine/engine_fixture.h"

namespace sktest {
namespace {

// The module reports the user's values as the current ones.
int user_current_abl(FileSystem *fs, int32_t *size, int64_t *offset) {
    *size = fs->user_abl.block_size;
    *offset = fs->user_abl.offset;
    return 0;
}

// Runs the commands on a file system of type 4 made for a quick scan of one medium. Commands find
// it through keyref_, its keyref prefix.
class AblCommands : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
        Media *m = medium("Disk A");
        // A failed ASSERT in here leaves only the lambda, so fs_ is checked again after the call
        // before SetUp goes on to use it.
        link_->call([&](ScanEngine &e) {
            ScanContext *c = scx_new_scan(SCAN_QUICK, m, e.tfroot());
            ASSERT_NE(c, nullptr);
            fs_ = fs_create_by_type(c, 4);
            ASSERT_NE(fs_, nullptr);
            fs_->ops.get_current_abl = user_current_abl;
        });
        ASSERT_NE(fs_, nullptr);
        keyref_ = fs_keyref_prefix(fs_);
    }
    FileSystem *fs_ = nullptr;
    int64_t keyref_ = 0;
};

TEST_F(AblCommands, UserSettersTakeOnlySet99) {
    struct Case {
        int32_t set;
        int32_t want_size;
        int64_t want_offset;
    } cases[] = {{3, 0, 0}, {99, 4096, 0x2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        // Both values go back to 0 before each case, so set 3 shows that nothing was written and
        // set 99 that both were.
        fs_->user_abl.block_size = 0;
        fs_->user_abl.offset = 0;
        link_->call([&](ScanEngine &e) {
            e.set_abl_block_size(c.set, 4096, keyref_);
            e.set_abl_offset(c.set, 0x2000, keyref_);
        });
        EXPECT_EQ(fs_->user_abl.block_size, c.want_size);
        EXPECT_EQ(fs_->user_abl.offset, c.want_offset);
    }
    link_->call([&](ScanEngine &e) {
        e.set_user_abl(8192, 0x800, keyref_);
        // Choosing set 5 changes only the set number; the block size and offset written just
        // before stay as they are.
        e.set_abl_set(5, keyref_);
    });
    EXPECT_EQ(fs_->user_abl.block_size, 8192);
    EXPECT_EQ(fs_->user_abl.offset, 0x800);
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.current_abl_set(keyref_); }), 5);
    EXPECT_TRUE(log_.has("Set ABL to set #5"));
}

TEST_F(AblCommands, CurrentAblIsInSectors) {
    fs_->user_abl.block_size = 4096;
    fs_->user_abl.offset = 0;
    // The first value is the offset and the second the block size, both divided by 512: 4096 gives
    // 8, and 0x10000 gives 128.
    int64_t v[2] = {-1, -1};
    link_->call([&](ScanEngine &e) { e.get_current_abl(v, keyref_); });
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 8);
    fs_->user_abl.offset = 0x10000;
    link_->call([&](ScanEngine &e) { e.get_current_abl(v, keyref_); });
    EXPECT_EQ(v[0], 128);
}

TEST_F(AblCommands, NoFileSystemChangesNothing) {
    // The XOR flips three bits of the top byte, so the result always differs from keyref_.
    const int64_t none = keyref_ ^ (int64_t(0xe) << 56);  // an empty slot
    fs_->user_abl.block_size = 512;
    fs_->user_abl.offset = 1024;
    int64_t v[2] = {-1, -1};
    link_->call([&](ScanEngine &e) {
        e.set_abl_block_size(99, 4096, none);
        e.set_abl_offset(99, 0x2000, none);
        e.set_user_abl(4096, 0x2000, none);
        e.set_abl_set(7, none);
        e.get_current_abl(v, none);
    });
    EXPECT_EQ(fs_->user_abl.block_size, 512);
    EXPECT_EQ(fs_->user_abl.offset, 1024);
    // Zeros replace the -1 values set above, so the command writes its answer even without a file
    // system.
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.current_abl_set(none); }), -1);
    MemBuf *mb = link_->call([&](ScanEngine &e) { return e.abl_info(none); });
    // The answer is an empty buffer and not null, and the caller still has to free it.
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->count, 0);
    membuf_free(mb);
}

}  // namespace
}  // namespace sktest
