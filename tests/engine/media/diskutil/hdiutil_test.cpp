#include "engine/media/diskutil/hdiutil.h"

#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

struct Freed {
    void operator()(char *p) const { free(p); }
};
using Text = std::unique_ptr<char, Freed>;

std::string image_for(hdiutil_t *h, const char *dev) {
    Text t(hdiutil_image_for_device(h, dev));
    return t ? t.get() : "(none)";
}

TEST(Hdiutil, ParsesTheRawList) {
    std::vector<HdiImage> images;
    // The command runner's terminal ends lines with CR LF.
    ASSERT_TRUE(
        hdiutil_parse_list("/dev/loop0 /tmp/a\\x20b\\x5cc.img\r\n"
                           "/dev/loop3 /x/y.img\\x20(deleted)\r\n"
                           "/dev/loop7\r\n\r\n",
                           &images));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].image_path, "/tmp/a b\\c.img");
    EXPECT_EQ(images[0].entries, std::vector<std::string>{"/dev/loop0"});
    EXPECT_EQ(images[1].image_path, "/x/y.img (deleted)");
    EXPECT_FALSE(images[2].has_path);
    EXPECT_TRUE(hdiutil_parse_list("", &images));
    EXPECT_TRUE(images.empty());
    EXPECT_FALSE(hdiutil_parse_list("loop0 /a.img\n", &images));
    // A NUL written as an escape would cut the name to another file's.
    EXPECT_FALSE(hdiutil_parse_list("/dev/loop0 /a.img\\x00/b\n", &images));
    EXPECT_FALSE(hdiutil_parse_list("/dev/loop\\x000 /a.img\n", &images));
}

TEST(Hdiutil, LookupOrder) {
    hdiutil_t h{};
    h.images = new std::vector<HdiImage>{
        {false, "", {"/dev/loop1"}},  // no path: the search goes on
        {true, "/first.img", {"/dev/loop2", "/dev/loop1"}},
        {true, "/second.img", {"/dev/loop1"}},
    };
    EXPECT_EQ(image_for(&h, "/dev/loop1"), "/first.img");
    EXPECT_EQ(image_for(&h, "/dev/loop2"), "/first.img");
    EXPECT_EQ(image_for(&h, "/dev/loop"), "(none)");  // exact comparison only
    EXPECT_EQ(image_for(&h, nullptr), "(none)");
    EXPECT_EQ(image_for(nullptr, "/dev/loop1"), "(none)");
    delete h.images;
    EXPECT_EQ(hdiutil_refresh(nullptr), -1);
}

TEST(Hdiutil, AttachedImagesFromLosetup) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    sktest::TempDir dir("hdi");
    const std::string img = (dir.path() / "My -image.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(img, 1 << 20));
    hdiutil_t *h = hdiutil_new();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->images, nullptr);
    {
        sktest::LoopDevice loop(img);
        if (!loop.ok()) {
            hdiutil_free(h);
            GTEST_SKIP() << "no free loop device";
        }
        EXPECT_EQ(image_for(h, loop.path().c_str()), img);  // reads the table itself
        ASSERT_EQ(hdiutil_refresh(h), 0);
        EXPECT_EQ(image_for(h, loop.path().c_str()), img);
    }
    // Once detached a later read no longer lists it (the kernel lets go of a
    // device another process holds open only when that one closes it).
    bool listed = true;
    for (int i = 0; i < 100 && listed; i++) {
        ASSERT_EQ(hdiutil_refresh(h), 0);
        listed = false;
        for (const HdiImage &image : *h->images) listed = listed || image.image_path == img;
        if (listed) usleep(50000);
    }
    EXPECT_FALSE(listed);
    hdiutil_free(h);
    hdiutil_free(nullptr);
}

}  // namespace
